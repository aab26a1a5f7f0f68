// The codes and messages of whole runs that end early or in part (nothing to
// do, duplicates, files that cannot be opened) and the progress reports a
// host sees through a whole run.
#include <algorithm>

#include "driver/pipeline_fixture.h"

namespace pipetest {
namespace {

// Drives PZIP to endings other than plain success and checks the returned code, the messages and
// what is left on disk together. A test that reads messages sets quietFlag to 0 and keeps a
// MessageCatcher alive across the call. Two status callbacks take part in the runs: VanishOnItem
// removes a file between its selection and its reading, and Record gathers the progress reports
// for checking afterwards.
class PipelineCodes : public PipelineTest {};

TEST_F(PipelineCodes, NothingToDoAndMissingArchive) {
    Write("a.txt", "a\n", OLD_TIME);
    {
        // The inner block ends the catcher's life, so the runs further down are outside its reach.
        pztest::MessageCatcher catcher;
        ZipCommand command = Command(PZIP_ADD, "none.zip", "nothing*");
        command.quietFlag = 0;
        EXPECT_EQ(PZIP(&command), ERR_NOTHING_TO_DO);
        EXPECT_TRUE(Contains(catcher.texts, "name not matched: nothing*"));
        EXPECT_TRUE(Contains(catcher.texts, "ZIP error: Nothing to do! (none.zip)"));
    }
    EXPECT_FALSE(pztest::FileExists(dir_ / "none.zip"));

    ZipCommand command = Command(PZIP_ADD, "none.zip", "");
    // Repair needs an existing archive, so the missing file is reported before the lack of names
    // matters.
    command.fixFlag = 1;
    EXPECT_EQ(PZIP(&command), ERR_MISSING_ZIP);
    command = Command(PZIP_DELETE, "none.zip", "a.txt");
    command.oldAsLatestFlag = 1;
    EXPECT_EQ(PZIP(&command), ERR_MISSING_ZIP);
    EXPECT_FALSE(pztest::FileExists(dir_ / "none.zip"));

    command = Command(PZIP_ADD, "some.zip", "a.txt");
    ASSERT_EQ(PZIP(&command), 0);
    std::string before = pztest::ReadFile(dir_ / "some.zip");
    command = Command(PZIP_DELETE, "some.zip", "zzz.txt");
    // A delete that matches no entry is an error, unlike the freshen below that finds nothing
    // newer.
    EXPECT_EQ(PZIP(&command), ERR_NOTHING_TO_DO);
    // Update and freshen with nothing newer succeed without writing.
    command = Command(PZIP_FRESHEN, "some.zip", "");
    EXPECT_EQ(PZIP(&command), 0);
    // Covers both runs since the copy was taken: neither the refused delete nor the idle freshen
    // changed a byte.
    EXPECT_TRUE(pztest::ReadFile(dir_ / "some.zip") == before);
    EXPECT_TRUE(TempFilesIn(dir_.path()).empty());
}

TEST_F(PipelineCodes, DeletingEveryEntryLeavesTheEndRecordAlone) {
    Write("a.txt", "a\n", OLD_TIME);
    Write("b.txt", "b\n", OLD_TIME);
    ZipCommand command = Command(PZIP_ADD, "all.zip", "a.txt b.txt");
    ASSERT_EQ(PZIP(&command), 0);
    pztest::MessageCatcher catcher;
    command = Command(PZIP_DELETE, "all.zip", "*.txt");
    command.quietFlag = 0;
    ASSERT_EQ(PZIP(&command), 0);
    EXPECT_TRUE(Contains(catcher.texts, "zip file empty"));
    std::string bytes = pztest::ReadFile(dir_ / "all.zip");
    // The end record is 22 bytes: the 4-byte signature, then 18 zero bytes for the disk numbers,
    // entry counts, directory size and offset, and comment length.
    EXPECT_EQ(bytes, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    EXPECT_EQ(pztest::CheckWithPython(dir_ / "all.zip"), "");
}

TEST_F(PipelineCodes, RepeatedStoredNamesEndTheRunWithSixteen) {
    Write("one/same.txt", "first\n", OLD_TIME);
    Write("two/same.txt", "second\n", OLD_TIME);
    pztest::MessageCatcher catcher;
    ZipCommand command = Command(PZIP_ADD, "dup.zip", "one/same.txt two/same.txt");
    // Without their directories both files would be stored as same.txt, which is what makes the
    // names collide.
    command.noDirectoryNamesFlag = 1;
    command.quietFlag = 0;
    EXPECT_EQ(PZIP(&command), ERR_ARGUMENTS);
    EXPECT_TRUE(Contains(catcher.texts, "(cannot repeat names in zip file)"));
    EXPECT_FALSE(pztest::FileExists(dir_ / "dup.zip"));
    EXPECT_TRUE(TempFilesIn(dir_.path()).empty());
}

// Removes a file from disk at the start of the item that would read it.
struct Vanish {
    // Must equal the whole report, such as "Item 2 of 3", so the position and the total both have
    // to be right.
    std::string itemText;
    std::string path;
};

// Called for each item report; texts other than the awaited one pass without effect. The file
// exists while the run chooses its files and is gone when the item is read.
void VanishOnItem(const char *text, int32_t, void *userData) {
    auto *vanish = static_cast<Vanish *>(userData);
    if (vanish->itemText == text) std::filesystem::remove(vanish->path);
}

TEST_F(PipelineCodes, NewFileThatCannotBeOpenedIsLeftOutAndTheAddingGoesOn) {
    Write("a.txt", "a\n", OLD_TIME);
    Write("b.txt", "b\n", OLD_TIME);
    Write("c.txt", "c\n", OLD_TIME);
    // Only a run that opens each file when it reaches it sees it vanish at
    // its item report: the workers of a threaded run may have read it.
    PZIPSetThreads(1);
    Vanish vanish{"Item 2 of 3", dir_ / "b.txt"};
    pztest::MessageCatcher catcher;
    ZipCommand command = Command(PZIP_ADD, "part.zip", "a.txt b.txt c.txt");
    command.quietFlag = 0;
    command.deleteOriginalFlag = 1;
    command.lpMajorStatus = VanishOnItem;
    command.lpMajorUserData = &vanish;
    EXPECT_EQ(PZIP(&command), ERR_NOT_FOUND);
    EXPECT_TRUE(Contains(catcher.texts, "could not open for reading: b.txt"));
    // The run returns a nonzero code, yet it finished its archive, so only the warning appears and
    // no error line.
    EXPECT_FALSE(Contains(catcher.texts, "ZIP error"));
    ExpectArchive(dir_ / "part.zip", {{"a.txt", "a\n"}, {"c.txt", "c\n"}});
    // Only what went into the archive was moved.
    EXPECT_FALSE(pztest::FileExists(dir_ / "a.txt"));
    // b.txt is not checked, because the callback removed it and its absence would say nothing
    // about the move.
    EXPECT_FALSE(pztest::FileExists(dir_ / "c.txt"));
}

TEST_F(PipelineCodes, OldEntryWhoseFileCannotBeOpenedIsCarriedOver) {
    Write("a.txt", "a\n", OLD_TIME);
    Write("b.txt", "b\n", OLD_TIME);
    ZipCommand command = Command(PZIP_ADD, "carry.zip", "a.txt b.txt");
    ASSERT_EQ(PZIP(&command), 0);
    RawArchive before = ParseArchiveFile(dir_ / "carry.zip");
    Write("a.txt", "a, newer\n", NEW_TIME);
    Write("b.txt", "b, newer\n", NEW_TIME);
    PZIPSetThreads(1);  // as above
    // Both files are newer than their entries, so the update has two items and a.txt is the first.
    Vanish vanish{"Item 1 of 2", dir_ / "a.txt"};
    pztest::MessageCatcher catcher;
    command = Command(PZIP_UPDATE, "carry.zip", "");
    command.quietFlag = 0;
    command.lpMajorStatus = VanishOnItem;
    command.lpMajorUserData = &vanish;
    EXPECT_EQ(PZIP(&command), ERR_NOT_FOUND);
    EXPECT_TRUE(Contains(catcher.texts, "could not open for reading, will just copy entry over: a.txt"));
    ExpectArchive(dir_ / "carry.zip", {{"a.txt", "a\n"}, {"b.txt", "b, newer\n"}});
    RawArchive after = ParseArchiveFile(dir_ / "carry.zip");
    ASSERT_EQ(after.entries.size(), 2u);
    // The old record is copied byte for byte, while b.txt after it is still replaced: one
    // unreadable file does not stop the run.
    EXPECT_TRUE(after.entries[0].record == before.entries[0].record);
}

struct Report {
    // A copy, so it does not depend on how long the callback's text lives.
    std::string text;
    int32_t percent;
};

// userData must point to a vector of Report that outlives the run; the reports stay in the order
// they arrive.
void Record(const char *text, int32_t percent, void *userData) {
    static_cast<std::vector<Report> *>(userData)->push_back({text, percent});
}

TEST_F(PipelineCodes, ProgressReportsCoverEveryItemAndEveryPercentOnce) {
    Write("big.zip", pztest::RandomBytes(1000000, 3), OLD_TIME);  // stored for its suffix
    std::string text;
    // Scatters the line numbers so that neighbours differ: i = 1 gives 7919, and i = 2 gives 15838
    // % 10007 = 5831. The largest product is about 95 million and fits an int.
    for (int i = 0; i < 12000; ++i) text += "line " + std::to_string(i * 7919 % 10007) + "\n";
    Write("text.txt", text, OLD_TIME);
    Write("tiny.txt", "tiny\n", OLD_TIME);
    std::vector<Report> major, minor;
    ZipCommand command = Command(PZIP_ADD, "progress.zip", "big.zip text.txt tiny.txt");
    command.lpMajorStatus = Record;
    command.lpMajorUserData = &major;
    command.lpMinorStatus = Record;
    command.lpMinorUserData = &minor;
    ASSERT_EQ(PZIP(&command), 0);
    ExpectArchive(dir_ / "progress.zip", {{"big.zip", pztest::ReadFile(dir_ / "big.zip")},
                                          {"text.txt", text},
                                          {"tiny.txt", "tiny\n"}});

    ASSERT_EQ(major.size(), 3u);
    EXPECT_EQ(major[0].text, "Item 1 of 3");
    // The share of items reached, rounded down: 100 / 3 gives 33, 200 / 3 gives 66, and the last
    // item gives 100.
    EXPECT_EQ(major[0].percent, 33);
    EXPECT_EQ(major[1].text, "Item 2 of 3");
    EXPECT_EQ(major[1].percent, 66);
    EXPECT_EQ(major[2].text, "Item 3 of 3");
    EXPECT_EQ(major[2].percent, 100);

    std::map<std::string, std::vector<int32_t>> perFile;
    // Minor reports carry the file's name as text, so grouping by text separates the three files
    // and keeps each one's order.
    for (const Report &report : minor) perFile[report.text].push_back(report.percent);
    ASSERT_EQ(perFile.size(), 3u);
    std::vector<int32_t> everyPercent;
    for (int32_t p = 1; p <= 100; ++p) everyPercent.push_back(p);
    // The stored file must report each percent from 1 to 100 exactly once.
    EXPECT_EQ(perFile["big.zip"], everyPercent);
    // For deflated data percents may be skipped, so only the shape is fixed: rising, without
    // repeats, starting at 1 or later and ending at 100.
    const std::vector<int32_t> &deflated = perFile["text.txt"];
    ASSERT_FALSE(deflated.empty());
    EXPECT_TRUE(std::is_sorted(deflated.begin(), deflated.end()));
    // adjacent_find returns the end when no two neighbours are equal; in a sorted list that rules
    // out every repeat.
    EXPECT_EQ(std::adjacent_find(deflated.begin(), deflated.end()), deflated.end());
    EXPECT_GE(deflated.front(), 1);
    EXPECT_EQ(deflated.back(), 100);
    // Five bytes are read in one go, so the single report is already 100.
    EXPECT_EQ(perFile["tiny.txt"], std::vector<int32_t>{100});
}

}  // namespace
}  // namespace pipetest
