// PZIPCancel: from a callback of the run, from another thread, and through
// pzip's signal handlers. A cancelled run returns 9 with its message, leaves
// the old archive byte for byte as it was and no temporary file; a cancel
// with no run under way is not kept.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/pipeline_fixture.h"
#include "pzip.h"
#include "support/test_support.h"

namespace {

constexpr size_t bigSize = 6 << 20;

struct CancelProbe {
    std::atomic<int> reports{0};
    std::atomic<int32_t> lastPercent{-1};
    int cancelAt = 1;  // the report that cancels; 0: none
};

void CancelFromReport(const char *, int32_t percent, void *userData) {
    CancelProbe *probe = static_cast<CancelProbe *>(userData);
    probe->lastPercent = percent;
    if (++probe->reports == probe->cancelAt) PZIPCancel();
}

// An old archive and a big file to add to it, in a fresh folder.
class CancelTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("ZIPOPT");
        archive = dir / "old.zip";
        small = dir / "small.txt";
        big = dir / "big.bin";
        pztest::WriteFile(small, "kept as it was\n");
        ZipCommand first = Record(small);
        ASSERT_EQ(PZIP(&first), 0);
        before = pztest::ReadFile(archive);
        pztest::WriteFile(big, pztest::RandomBytes(bigSize, 7));
    }
    ZipCommand Record(const std::string &items) {
        keep = items;
        ZipCommand command = pztest::MakeRecord(archive.c_str());
        command.lpszItemList = keep.c_str();
        command.noDirectoryNamesFlag = 1;
        return command;
    }
    void ExpectOldArchiveAlone() {
        EXPECT_TRUE(pztest::ReadFile(archive) == before);
        EXPECT_TRUE(pipetest::TempFilesIn(dir.path()).empty());
    }

    pztest::TempDir dir;
    std::string archive, small, big, before, keep;
};

TEST_F(CancelTest, FromTheMinorCallbackStopsWithinTheFile) {
    for (int16_t level : {0, 1, 6, 9}) {
        SCOPED_TRACE("level " + std::to_string(level));
        pztest::MessageCatcher catcher;
        CancelProbe probe;
        ZipCommand command = Record(big);
        command.compFactor = level;
        command.lpMinorStatus = CancelFromReport;
        command.lpMinorUserData = &probe;
        EXPECT_EQ(PZIP(&command), ERR_INTERRUPTED);
        EXPECT_LT(probe.lastPercent.load(), 100);
        ExpectOldArchiveAlone();
        ASSERT_EQ(catcher.texts.size(), 1u);
        EXPECT_EQ(catcher.texts[0], "ZIP error: Interrupted (was zipping " + big + ")\n");
    }
}

TEST_F(CancelTest, FromTheMajorCallbackBeforeAnyDataIsRead) {
    CancelProbe probe;
    ZipCommand command = Record(big);
    command.quietFlag = 1;
    command.lpMajorStatus = CancelFromReport;
    command.lpMajorUserData = &probe;
    EXPECT_EQ(PZIP(&command), ERR_INTERRUPTED);
    ExpectOldArchiveAlone();
}

TEST_F(CancelTest, FromAnotherThreadWhileTheRunReads) {
    CancelProbe probe;
    probe.cancelAt = 0;
    ZipCommand command = Record(big);
    command.quietFlag = 1;
    command.compFactor = 9;
    command.lpMinorStatus = CancelFromReport;
    command.lpMinorUserData = &probe;
    std::thread canceller([&] {
        while (probe.reports.load() == 0) std::this_thread::yield();
        PZIPCancel();
    });
    EXPECT_EQ(PZIP(&command), ERR_INTERRUPTED);
    canceller.join();
    EXPECT_LT(probe.lastPercent.load(), 100);
    ExpectOldArchiveAlone();
}

TEST_F(CancelTest, WithNoRunUnderWayIsNotKept) {
    PZIPCancel();
    PZIPCancel();
    ZipCommand command = Record(big);
    command.quietFlag = 1;
    command.compFactor = 1;
    EXPECT_EQ(PZIP(&command), 0);
    pipetest::RawArchive raw = pipetest::ParseArchiveFile(archive);
    ASSERT_TRUE(raw.parsed);
    EXPECT_EQ(raw.entries.size(), 2u);
}

TEST_F(CancelTest, OfOneRunDoesNotReachTheNext) {
    CancelProbe probe;
    ZipCommand cancelled = Record(big);
    cancelled.quietFlag = 1;
    cancelled.lpMinorStatus = CancelFromReport;
    cancelled.lpMinorUserData = &probe;
    ASSERT_EQ(PZIP(&cancelled), ERR_INTERRUPTED);
    ZipCommand next = Record(big);
    next.quietFlag = 1;
    next.compFactor = 1;
    EXPECT_EQ(PZIP(&next), 0);
    EXPECT_EQ(pztest::CheckWithPython(archive), "");
}

// An old archive of many entries is read entry by entry; the verbose checks
// speak for each of them, and a cancel from the first of those warnings ends
// the read there, before the run has begun to write anything.
struct MessageLog {
    std::vector<std::string> texts;
};

void CancelAtFirstMessage(const char *, const char *text, void *context) {
    MessageLog *log = static_cast<MessageLog *>(context);
    log->texts.push_back(text);
    if (log->texts.size() == 1) PZIPCancel();
}

TEST_F(CancelTest, WhileTheOldDirectoryIsReadStopsThere) {
    std::string names;
    for (int i = 0; i < 40; ++i) {
        std::string name = dir / ("file" + std::to_string(i) + ".txt");
        pztest::WriteFile(name, "entry " + std::to_string(i) + "\n");
        names += (names.empty() ? "" : " ") + name;
    }
    ZipCommand many = Record(names);
    many.quietFlag = 1;
    ASSERT_EQ(PZIP(&many), 0);
    before = pztest::ReadFile(archive);

    setenv("ZIPOPT", "-v", 1);
    MessageLog log;
    PZIPSetMessageHandler(CancelAtFirstMessage, &log);
    ZipCommand command = Record(big);
    int16_t code = PZIP(&command);
    PZIPSetMessageHandler(nullptr, nullptr);
    unsetenv("ZIPOPT");
    EXPECT_EQ(code, ERR_INTERRUPTED);
    ExpectOldArchiveAlone();
    // The first entry's warning, then the run's end; not one warning for
    // each of the 41 entries.
    ASSERT_EQ(log.texts.size(), 2u);
    EXPECT_EQ(log.texts[1], "ZIP error: Interrupted (" + archive + ")\n");
}

// pzip reading a pipe that stays open: once the run has taken in the first
// megabyte, the signal cancels it, even while it waits for more input.
class SignalTest : public CancelTest, public ::testing::WithParamInterface<int> {};

TEST_P(SignalTest, CancelsTheRunOfPzip) {
    pztest::PipedPzip run = pztest::StartPzipOnPipe({"-q", archive, "-"}, pztest::RandomBytes(1 << 20, 3));
    ASSERT_EQ(kill(run.pid, GetParam()), 0);
    int status = pztest::WaitForPipedPzip(run);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), ERR_INTERRUPTED);
    ExpectOldArchiveAlone();
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == SIGINT    ? "Interrupt"
                                                : info.param == SIGTERM ? "Terminate"
                                                                        : "HangUp");
                         });

}  // namespace
