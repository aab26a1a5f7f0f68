// Whole runs through PZIP for what the reading of the words decides: an old
// archive that cannot be read and a name the name operation refuses end the
// run with their own code and context; the two warnings; the -t year rule
// against real file times; a level in ZIPOPT and one in the record; and many
// calls of every outcome leaving nothing behind.
#include "driver/pipeline_fixture.h"
#include "run_state.h"

namespace pipetest {
namespace {

size_t CentralStart(const std::string &bytes) {
    size_t at = bytes.find(std::string("PK\x01\x02", 4));
    EXPECT_NE(at, std::string::npos);
    return at;
}

// Python's zipfile passes the archive, and it holds exactly these entries
// (one reader is enough where a test makes many small archives).
void ExpectPassesAndHolds(const std::string &path, const Contents &expected) {
    EXPECT_EQ(pztest::CheckWithPython(path), "") << path;
    RawArchive archive = ParseArchiveFile(path);
    ASSERT_TRUE(archive.parsed) << path;
    Contents held;
    for (const RawEntry &entry : archive.entries) {
        EXPECT_TRUE(entry.dataSound) << entry.name;
        held.push_back({entry.name, entry.data});
    }
    EXPECT_TRUE(held == expected) << path;
}

class PipelineOutcomes : public PipelineTest {
protected:
    // An archive of a.txt made by a run of ours, checked by the readers.
    std::string MakeArchive(const std::string &name) {
        Write("a.txt", Text("alpha", 200), OLD_TIME);
        ZipCommand command = Command(PZIP_ADD, name, "a.txt");
        EXPECT_EQ(PZIP(&command), 0);
        ExpectArchive(dir_ / name, {{"a.txt", Text("alpha", 200)}});
        return pztest::ReadFile(dir_ / name);
    }
};

struct DamageCase {
    const char *what;
    std::string (*damage)(std::string);
    int16_t code;
    const char *message;
    std::vector<std::string> warnings;  // shown before the error
};

TEST_F(PipelineOutcomes, OldArchiveThatCannotBeReadEndsTheRunWithTheReadersCode) {
    const DamageCase cases[] = {
        {"name in the central header differs",
         [](std::string bytes) {
             bytes[CentralStart(bytes) + 46] = 'b';
             return bytes;
         },
         ERR_STRUCTURE, "Zip file structure invalid",
         {"Pelkorn warning: names in local and central differ for a.txt"}},
        {"cut inside the central directory",
         [](std::string bytes) { return bytes.substr(0, CentralStart(bytes) + 20); }, ERR_UNEXPECTED_EOF,
         "Unexpected end of zip file", {}},
    };
    std::string good = MakeArchive("good.zip");
    Write("b.txt", "b\n", OLD_TIME);
    for (const DamageCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = c.damage(good);
        pztest::WriteFile(dir_ / "damaged.zip", damaged);
        pztest::MessageCatcher catcher;
        // The archive word has no suffix: the context is the completed name.
        ZipCommand command = Command(PZIP_ADD, "damaged", "b.txt");
        command.quietFlag = 0;
        EXPECT_EQ(PZIP(&command), c.code);
        std::vector<std::string> expected = c.warnings;
        expected.push_back(std::string("ZIP error: ") + c.message + " (damaged.zip)\n");
        EXPECT_EQ(catcher.texts, expected);
        EXPECT_TRUE(pztest::ReadFile(dir_ / "damaged.zip") == damaged);
        EXPECT_TRUE(TempFilesIn(dir_.path()).empty());
    }
}

TEST_F(PipelineOutcomes, NameTheNameOperationRefusesEndsTheRunWithItsCodeAndTheName) {
    std::string before = MakeArchive("names.zip");
    Write("sub1/x.c", "int x;\n", OLD_TIME);
    Write("b.txt", "b\n", OLD_TIME);
    // (Delete takes a word that is not on disk as a pattern for the entries.)
    for (int16_t function : {int16_t(PZIP_ADD), int16_t(PZIP_UPDATE), int16_t(PZIP_FRESHEN)}) {
        SCOPED_TRACE(function);
        pztest::MessageCatcher catcher;
        // The name before it was taken; the run still ends and writes nothing.
        ZipCommand command = Command(function, "names.zip", "b.txt sub*/x.c");
        command.quietFlag = 0;
        EXPECT_EQ(PZIP(&command), ERR_ARGUMENTS);
        EXPECT_EQ(catcher.texts, std::vector<std::string>{"ZIP error: Invalid command arguments (sub*/x.c)\n"});
        EXPECT_TRUE(pztest::ReadFile(dir_ / "names.zip") == before);
        EXPECT_TRUE(TempFilesIn(dir_.path()).empty());
    }
}

TEST_F(PipelineOutcomes, WarningsOfTheWordsLeaveTheRunGoing) {
    Write("a.txt", "a\n", OLD_TIME);
    pztest::MessageCatcher catcher;
    // Update of an archive that is not there yet: it is made.
    ZipCommand command = Command(PZIP_UPDATE, "fresh.zip", "a.txt nothere*.c");
    command.quietFlag = 0;
    EXPECT_EQ(PZIP(&command), 0);
    EXPECT_EQ(catcher.texts, (std::vector<std::string>{"Pelkorn warning: name not matched: nothere*.c",
                                                        "Pelkorn warning: fresh.zip not found or empty"}));
    ExpectArchive(dir_ / "fresh.zip", {{"a.txt", "a\n"}});

    // Quiet, the same run shows nothing and makes the same archive.
    std::string made = pztest::ReadFile(dir_ / "fresh.zip");
    std::filesystem::remove(dir_ / "fresh.zip");
    catcher.texts.clear();
    command.quietFlag = 1;
    EXPECT_EQ(PZIP(&command), 0);
    EXPECT_TRUE(catcher.texts.empty());
    EXPECT_TRUE(pztest::ReadFile(dir_ / "fresh.zip") == made);
}

// Two digits of year: 00 to 79 are this century, 80 to 99 the last. Each
// case sits where the other reading would decide the other way.
TEST_F(PipelineOutcomes, DateYearRuleDecidesWhichFilesAreTaken) {
    struct Case {
        const char *date;
        time_t fileTime;
        bool taken;
    } cases[] = {
        {"010180", LocalTime(1985, 5, 5, 0, 0, 0), true},      // 1980, not 2080
        {"063099", LocalTime(1999, 6, 29, 23, 59, 58), false},  // 1999, not 2099
        {"063099", LocalTime(1999, 6, 30, 0, 0, 0), true},      // on the day counts
        {"010100", LocalTime(1999, 12, 31, 23, 59, 58), false}, // 2000, not 1900
        {"010100", LocalTime(2000, 1, 1, 0, 0, 0), true},
        {"123179", LocalTime(2030, 1, 1, 12, 0, 0), false},     // 2079, not 1979
        {"123179", LocalTime(2079, 12, 31, 12, 0, 0), true},
    };
    const std::string always = "always taken\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.date << " file at " << c.fileTime);
        std::filesystem::remove(dir_ / "dated.zip");
        Write("probe.txt", "probe\n", c.fileTime);
        Write("later.txt", always, LocalTime(2100, 1, 1, 0, 0, 0));
        ZipCommand command = Command(PZIP_ADD, "dated.zip", "probe.txt later.txt");
        command.afterDateFlag = 1;
        command.lpszDate = Keep(c.date);
        ASSERT_EQ(PZIP(&command), 0);
        Contents expected;
        if (c.taken) expected.push_back({"probe.txt", "probe\n"});
        expected.push_back({"later.txt", always});
        ExpectPassesAndHolds(dir_ / "dated.zip", expected);
    }
}

// Level bits of the general-purpose flags: 2 for level 9, 4 for level 1,
// neither for the levels between.
TEST_F(PipelineOutcomes, LevelOfTheRecordWinsOverZipoptAndTheOtherWordsStay) {
    std::string text = Text("level", 3000);
    Write("sub/a.txt", text, OLD_TIME);
    struct Case {
        const char *zipopt;
        int16_t level;
        uint16_t levelBits;
    } cases[] = {{"-9 -j", 3, 0}, {"-1 -j", 9, 2}, {"-9 -j", 1, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.zipopt << " and level " << c.level);
        std::filesystem::remove(dir_ / "zipopt.zip");
        std::filesystem::remove(dir_ / "plain.zip");
        setenv("ZIPOPT", c.zipopt, 1);
        ZipCommand command = Command(PZIP_ADD, "zipopt.zip", "sub/a.txt");
        command.compFactor = c.level;
        ASSERT_EQ(PZIP(&command), 0);
        unsetenv("ZIPOPT");
        ExpectPassesAndHolds(dir_ / "zipopt.zip", {{"a.txt", text}});  // -j of ZIPOPT took the path away
        RawArchive archive = ParseArchiveFile(dir_ / "zipopt.zip");
        ASSERT_EQ(archive.entries.size(), 1u);
        EXPECT_EQ(archive.entries[0].method, 8);
        EXPECT_EQ(archive.entries[0].flags & 6, c.levelBits);
        // The same bytes as the record alone with -j gives.
        command = Command(PZIP_ADD, "plain.zip", "sub/a.txt");
        command.compFactor = c.level;
        command.noDirectoryNamesFlag = 1;
        ASSERT_EQ(PZIP(&command), 0);
        EXPECT_TRUE(pztest::ReadFile(dir_ / "zipopt.zip") == pztest::ReadFile(dir_ / "plain.zip"));
    }
}

// Run under the sanitizers, any record left unreleased by one of these calls
// shows up as a leak.
TEST_F(PipelineOutcomes, RepeatedCallsOfEveryOutcomeLeaveNothingBehind) {
    std::string good = MakeArchive("good.zip");
    std::string damaged = good;
    damaged[CentralStart(good) + 46] = 'b';
    Write("sub1/x.c", "int x;\n", OLD_TIME);
    Write("b.txt", Text("bravo", 50), OLD_TIME);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        pztest::WriteFile(dir_ / "good.zip", good);
        ZipCommand command = Command(PZIP_UPDATE, "good.zip", "a.txt b.txt sub1");
        command.recurseFlag = 1;
        EXPECT_EQ(PZIP(&command), 0);
        pztest::WriteFile(dir_ / "damaged.zip", damaged);
        command = Command(PZIP_ADD, "damaged.zip", "a.txt b.txt");
        EXPECT_EQ(PZIP(&command), ERR_STRUCTURE);
        command = Command(PZIP_ADD, "good.zip", "b.txt sub*/x.c");
        EXPECT_EQ(PZIP(&command), ERR_ARGUMENTS);
        command = Command(PZIP_DELETE, "good.zip", "nothere.txt");
        EXPECT_EQ(PZIP(&command), ERR_NOTHING_TO_DO);
    }
    ExpectArchive(dir_ / "good.zip",
                  {{"a.txt", Text("alpha", 200)}, {"b.txt", Text("bravo", 50)}, {"sub1/", ""}, {"sub1/x.c", "int x;\n"}});
}

}  // namespace
}  // namespace pipetest
