// Inputs that change under the run: a file that shrinks or grows while it is
// read is stored as the bytes read, with one warning naming it, and the run
// goes on; the percentages the callbacks get stay within 0..100 (also when
// line ends are made longer); a moved file that cannot be removed is named
// in a warning.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "driver/pipeline_fixture.h"

namespace pipetest {
namespace {

const std::string original = pztest::RandomBytes(400000, 21);

struct ChangeCase {
    const char *label;
    int16_t level;
    bool grow;
};

struct Changer {
    bool grow;
    bool done = false;
    int32_t highest = -1;
};

void ChangeTheFile(const char *, int32_t percent, void *userData) {
    Changer *changer = static_cast<Changer *>(userData);
    changer->highest = std::max(changer->highest, percent);
    if (changer->done) return;
    changer->done = true;
    if (changer->grow) {
        FILE *file = std::fopen("data.bin", "ab");
        std::fwrite(original.data(), 1, 100000, file);
        std::fclose(file);
    } else {
        ASSERT_EQ(truncate("data.bin", 150000), 0);
    }
}

class ChangingInputTest : public PipelineTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangingInputTest, IsStoredAsReadWithOneWarning) {
    const ChangeCase &c = GetParam();
    // The file changes at its first report on the run's thread: only a run
    // that reads it there sees the change.
    PZIPSetThreads(1);
    Write("data.bin", original, LocalTime(2020, 1, 1, 0, 0, 0));
    Write("after.txt", "the run goes on\n", LocalTime(2020, 1, 1, 0, 0, 0));
    pztest::MessageCatcher catcher;
    Changer changer;
    changer.grow = c.grow;
    ZipCommand command = Command(PZIP_ADD, "out.zip", "data.bin after.txt");
    command.quietFlag = 0;
    command.compFactor = c.level;
    command.lpMinorStatus = ChangeTheFile;
    command.lpMinorUserData = &changer;
    ASSERT_EQ(PZIP(&command), 0);
    std::string expected = c.grow ? original + original.substr(0, 100000) : original.substr(0, 150000);
    ExpectArchive(dir_ / "out.zip", {{"data.bin", expected}, {"after.txt", "the run goes on\n"}});
    ASSERT_EQ(catcher.texts.size(), 1u);
    EXPECT_EQ(catcher.texts[0], "Pelkorn warning: file changed size while it was read, stored as read: data.bin");
    EXPECT_LE(changer.highest, 100);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangingInputTest,
                         ::testing::Values(ChangeCase{"StoredShrinking", 0, false},
                                           ChangeCase{"StoredGrowing", 0, true},
                                           ChangeCase{"DeflatedShrinking", 6, false},
                                           ChangeCase{"DeflatedGrowing", 9, true}),
                         [](const ::testing::TestParamInfo<ChangeCase> &info) { return std::string(info.param.label); });

// Moving a file that changed while it was read would lose what the archive
// does not hold (the bytes it grew by, or whatever was being written as it
// shrank): such a file stays on disk, named in a warning, and the run
// still succeeds.
TEST_F(PipelineTest, MovedFileThatChangedSizeWhileReadStaysOnDisk) {
    PZIPSetThreads(1);
    for (bool grow : {false, true}) {
        SCOPED_TRACE(grow ? "growing" : "shrinking");
        std::remove("out.zip");
        Write("data.bin", original, LocalTime(2020, 1, 1, 0, 0, 0));
        Write("other.txt", "moved as usual\n", LocalTime(2020, 1, 1, 0, 0, 0));
        pztest::MessageCatcher catcher;
        Changer changer;
        changer.grow = grow;
        ZipCommand command = Command(PZIP_ADD, "out.zip", "data.bin other.txt");
        command.quietFlag = 0;
        command.compFactor = 0;
        command.deleteOriginalFlag = 1;
        command.lpMinorStatus = ChangeTheFile;
        command.lpMinorUserData = &changer;
        ASSERT_EQ(PZIP(&command), 0);
        std::string now = grow ? original + original.substr(0, 100000) : original.substr(0, 150000);
        ExpectArchive(dir_ / "out.zip", {{"data.bin", now}, {"other.txt", "moved as usual\n"}});
        ASSERT_TRUE(pztest::FileExists(dir_ / "data.bin"));
        EXPECT_TRUE(pztest::ReadFile(dir_ / "data.bin") == now);
        EXPECT_FALSE(pztest::FileExists(dir_ / "other.txt"));
        EXPECT_EQ(catcher.texts, (std::vector<std::string>{
                                     "Pelkorn warning: file changed size while it was read, stored as read: data.bin",
                                     "Pelkorn warning: not deleted, it changed while it was read: data.bin"}));
    }
}

void TrackHighest(const char *, int32_t percent, void *userData) {
    int32_t *highest = static_cast<int32_t *>(userData);
    *highest = std::max(*highest, percent);
    EXPECT_GE(percent, 0);
    EXPECT_LE(percent, 100);
}

TEST_F(PipelineTest, LineEndsMadeLongerStillReportAtMostAHundredPercent) {
    Write("lines.txt", std::string(50000, '\n'), LocalTime(2020, 1, 1, 0, 0, 0));
    int32_t highest = -1;
    ZipCommand command = Command(PZIP_ADD, "out.zip", "lines.txt");
    command.convertLFtoCRLFFlag = 1;
    command.lpMinorStatus = TrackHighest;
    command.lpMinorUserData = &highest;
    ASSERT_EQ(PZIP(&command), 0);
    EXPECT_EQ(highest, 100);
    std::string expected;
    for (int k = 0; k < 50000; ++k) expected += "\r\n";
    ExpectArchive(dir_ / "out.zip", {{"lines.txt", expected}});
}

// The moved file is swapped for a folder that is not empty while the run
// reads it, so that removing it fails.
void SwapForAFolder(const char *, int32_t, void *) {
    if (pztest::FileExists("moved.txt.gone")) return;
    ASSERT_EQ(rename("moved.txt", "moved.txt.gone"), 0);
    pztest::WriteFile("moved.txt/inside", "x");
}

TEST_F(PipelineTest, MovedFileThatCannotBeRemovedIsNamedInAWarning) {
    Write("moved.txt", "to be moved\n", LocalTime(2020, 1, 1, 0, 0, 0));
    pztest::MessageCatcher catcher;
    ZipCommand command = Command(PZIP_ADD, "out.zip", "moved.txt");
    command.quietFlag = 0;
    command.deleteOriginalFlag = 1;
    command.lpMinorStatus = SwapForAFolder;
    ASSERT_EQ(PZIP(&command), 0);
    ExpectArchive(dir_ / "out.zip", {{"moved.txt", "to be moved\n"}});
    ASSERT_EQ(catcher.texts.size(), 1u);
    EXPECT_EQ(catcher.texts[0], "Pelkorn warning: could not delete moved file: moved.txt");
    EXPECT_TRUE(pztest::FileExists(dir_ / "moved.txt/inside"));
}

}  // namespace
}  // namespace pipetest
