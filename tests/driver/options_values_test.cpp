// ZIPOPT merging, the archive name rule and the -t date, each as a table.
#include "driver_fixture.h"

namespace {

using Words = std::vector<std::string>;

// Returns the words after the merge, as copies. callerWords is taken by value because the engine
// gets writable pointers into its strings, and these must stay valid until the result has been
// copied.
Words Merge(const char *zipopt, Words callerWords) {
    if (zipopt)
        setenv("ZIPOPT", zipopt, 1);
    else
        unsetenv("ZIPOPT");
    std::vector<char *> words;
    for (std::string &word : callerWords) words.push_back(word.data());
    int count = 0;
    char **merged = nullptr;
    MergeZipOptions(static_cast<int>(words.size()), words.data(), &count, &merged);
    // Copied before ReleaseMergedOptions, after which the pointers in merged must not be read.
    Words result(merged, merged + count);
    // With nothing to merge, the caller's own array may come back. It has no closing null here, so
    // merged[count] would lie past its end.
    if (merged != words.data()) {
        EXPECT_EQ(merged[count], nullptr);
    }
    ReleaseMergedOptions();
    return result;
}

}  // namespace

using ZipOptions = EngineTest;

// The words of ZIPOPT go in right after the program name, ahead of the caller's words. Spaces and
// tabs both separate, a run of them counts as one, and at either end they add nothing.
TEST_F(ZipOptions, MergedInFrontOfTheCallersWords) {
    struct Case {
        const char *zipopt;
        Words expected;
    } cases[] = {
        {nullptr, {"pzip", "-6", "a.zip"}},
        {"", {"pzip", "-6", "a.zip"}},
        {"-9", {"pzip", "-9", "-6", "a.zip"}},
        {"-9 -r", {"pzip", "-9", "-r", "-6", "a.zip"}},
        {"-9   -r", {"pzip", "-9", "-r", "-6", "a.zip"}},
        {"  -9", {"pzip", "-9", "-6", "a.zip"}},
        {"-9  ", {"pzip", "-9", "-6", "a.zip"}},
        {"   ", {"pzip", "-6", "a.zip"}},
        {"\t-9", {"pzip", "-9", "-6", "a.zip"}},
        {" \t -9 \t\t-r  -S\t", {"pzip", "-9", "-r", "-S", "-6", "a.zip"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Merge(c.zipopt, {"pzip", "-6", "a.zip"}), c.expected) << (c.zipopt ? c.zipopt : "(unset)");
}

TEST_F(ZipOptions, RecordLevelWinsOverZipopt) {
    setenv("ZIPOPT", "-9 -r", 1);
    // The -9 from ZIPOPT is read first and the record's 3 later, so 3 replaces it; -r has no rival
    // and stays.
    command.compFactor = 3;
    command.quietFlag = 1;
    ASSERT_EQ(ReadRecordWords(), 0);
    EXPECT_EQ(runState.compressionLevel, 3);
    EXPECT_EQ(runState.recurse, 1);
}

TEST_F(ZipOptions, BlanksAloneAddNoWord) {
    // A leading blank once made an empty first word, which took the place
    // of the archive name (".zip") and made the archive a name to process.
    for (const char *value : {"  ", " -9", "\t"}) {
        setenv("ZIPOPT", value, 1);
        command.quietFlag = 1;
        ASSERT_EQ(ReadRecordWords(), 0) << "'" << value << "'";
        EXPECT_STREQ(runState.archiveName, command.lpszZIPFile) << "'" << value << "'";
        EXPECT_EQ(runState.nameState, NAMES_ARCHIVE_READ);
    }
}

// ".zip" is added when the part after the last slash has no dot. The dot in "DIR.X/ARC" therefore
// does not count, ".hidden" is left as it is, and "dir/" becomes "dir/.zip". Backslashes turn into
// slashes.
TEST(ArchiveName, CompletedByTheRule) {
    struct Case {
        const char *word;
        const char *name;
    } cases[] = {
        {"ARCHIVE", "ARCHIVE.zip"},          {"C:\\DATA\\ARC", "C:/DATA/ARC.zip"},
        {"DIR.X/ARC", "DIR.X/ARC.zip"},      {"A.B", "A.B"},
        {"", ".zip"},                        {"dir/", "dir/.zip"},
        {"a\\b.c\\d", "a/b.c/d.zip"},        {".hidden", ".hidden"},
    };
    for (const Case &c : cases) {
        // The caller owns the result and gives it back with FreeMemory.
        char *name = MakeArchiveName(c.word);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, c.name) << c.word;
        FreeMemory(name);
    }
    // When its first allocation fails, the function answers with null, so a caller has to test for
    // it.
    ArmFault(0, 1);
    EXPECT_EQ(MakeArchiveName("x"), nullptr);
    DisarmFault();
}

// Two-digit years split at 80: 79 gives 2079 and 80 gives 1980. The day is held to 1 to 31
// whatever the month, so February 30 passes. A pair may start with a blank or end in a letter,
// "1a" being read as 1, while "ab" and "-1" give no month in range.
TEST(DateOption, SixCharactersMonthDayYear) {
    struct Case {
        const char *word;
        bool accepted;
        uint16_t year, month, day;
    } cases[] = {
        {"010100", true, 2000, 1, 1},   {"123179", true, 2079, 12, 31}, {"010180", true, 1980, 1, 1},
        {"063099", true, 1999, 6, 30},  {"023001", true, 2001, 2, 30},  {" 1 2 3", true, 2003, 1, 2},
        {"1a0101", true, 2001, 1, 1},   {"130199", false, 0, 0, 0},     {"000199", false, 0, 0, 0},
        {"010099", false, 0, 0, 0},     {"013299", false, 0, 0, 0},     {"0101999", false, 0, 0, 0},
        {"01019", false, 0, 0, 0},      {"", false, 0, 0, 0},           {"ab0199", false, 0, 0, 0},
        {"-10199", false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        uint16_t year = 0, month = 0, day = 0;
        bool accepted = ParseDateWord(c.word, &year, &month, &day);
        EXPECT_EQ(accepted, c.accepted) << c.word;
        // What the outputs hold after a refusal is not part of the test.
        if (accepted && c.accepted) {
            EXPECT_EQ(year, c.year) << c.word;
            EXPECT_EQ(month, c.month) << c.word;
            EXPECT_EQ(day, c.day) << c.word;
        }
    }
}

using DateSetting = EngineTest;

TEST_F(DateSetting, DateBecomesMidnightOfThatDay) {
    command.afterDateFlag = 1;
    command.lpszDate = "070495";
    command.quietFlag = 1;
    ASSERT_EQ(ReadRecordWords(), 0);
    EXPECT_EQ(runState.afterDate, PackDosTime(1995, 7, 4, 0, 0, 0));
    // The date word belongs to -t and counts neither as the archive name nor as an item, so the
    // state is that of an archive name alone.
    EXPECT_EQ(runState.nameState, NAMES_ARCHIVE_READ);
    EXPECT_STREQ(runState.archiveName, archive.c_str());
}

// A -t among the item words takes the next word as its date; the word after
// that is a name again, not a second archive.
TEST_F(DateSetting, DateAfterTheArchiveNameKeepsReadingNames) {
    std::string items = "-t 070495 " + missing;
    command.lpszItemList = items.c_str();
    command.quietFlag = 1;
    ASSERT_EQ(ReadRecordWords(), 0);
    EXPECT_STREQ(runState.archiveName, archive.c_str());
    // The state has moved on from NAMES_ARCHIVE_READ, which shows that the word after the date was
    // read as an item.
    EXPECT_EQ(runState.nameState, NAMES_READING);
    EXPECT_EQ(runState.afterDate, PackDosTime(1995, 7, 4, 0, 0, 0));
}
