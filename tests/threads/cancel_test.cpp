// PZIPCancel: from a callback of the run, from another thread, and through
// pzip's signal handlers. A cancelled run returns 9 with its message, leaves
// the old archive byte for byte as it was and no temporary file; a cancel
// with no run under way is not kept.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/pipeline_fixture.h"
#include "pzip.h"
#include "support/test_support.h"

namespace {

constexpr size_t bigSize = 6 << 20;

struct CancelProbe {
    std::atomic<int> reports{0};
    std::atomic<int32_t> lastPercent{-1};
    int cancelAt = 1;  // the report that cancels; 0: none
    // The first report waits (a while at most) for another thread's cancel,
    // so that the cancel comes while the run is under way however the
    // threads are scheduled.
    bool awaitCancel = false;
    std::atomic<bool> cancelled{false};
};

void CancelFromReport(const char *, int32_t percent, void *userData) {
    CancelProbe *probe = static_cast<CancelProbe *>(userData);
    probe->lastPercent = percent;
    if (++probe->reports == probe->cancelAt) PZIPCancel();
    if (probe->awaitCancel && probe->reports == 1)
        for (int n = 0; n < 10000 && !probe->cancelled; ++n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
    probe.awaitCancel = true;
    ZipCommand command = Record(big);
    command.quietFlag = 1;
    command.compFactor = 9;
    command.lpMinorStatus = CancelFromReport;
    command.lpMinorUserData = &probe;
    std::thread canceller([&] {
        while (probe.reports.load() == 0) std::this_thread::yield();
        PZIPCancel();
        probe.cancelled = true;
    });
    EXPECT_EQ(PZIP(&command), ERR_INTERRUPTED);
    canceller.join();
    EXPECT_LT(probe.lastPercent.load(), 100);
    ExpectOldArchiveAlone();
}

// A cancel from another thread, with no signal to break a read, ends a run
// that waits on a pipe that gives nothing: the wait looks at the cancel.
TEST_F(CancelTest, FromAnotherThreadEndsAWaitOnAnIdlePipe) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    int savedInput = dup(0);
    ASSERT_GE(savedInput, 0);
    dup2(ends[0], 0);
    close(ends[0]);
    ZipCommand command = Record("-");
    command.quietFlag = 1;
    std::atomic<bool> done{false};
    bool endedByInput = false;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        PZIPCancel();
        // Should the cancel go unheard, a hang guard ends the input, and the
        // run that was still waiting fails the test instead of hanging.
        for (int n = 0; n < 10000 && !done; ++n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        endedByInput = !done;
        close(ends[1]);
    });
    int32_t result = PZIP(&command);
    done = true;
    canceller.join();
    dup2(savedInput, 0);
    close(savedInput);
    EXPECT_FALSE(endedByInput) << "the run went on waiting on the pipe after the cancel";
    EXPECT_EQ(result, ERR_INTERRUPTED);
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

// A host that catches signals before its run asks for the next cancel to be
// kept: one that comes before the run begins then cancels it at its start.
TEST_F(CancelTest, KeptForTheNextRunEndsItAtOnce) {
    PZIPKeepNextCancel();
    PZIPCancel();
    pztest::MessageCatcher catcher;
    ZipCommand command = Record(big);
    EXPECT_EQ(PZIP(&command), ERR_INTERRUPTED);
    ExpectOldArchiveAlone();
    ASSERT_EQ(catcher.texts.size(), 1u);
    EXPECT_EQ(catcher.texts[0], "ZIP error: Interrupted (was processing arguments)\n");

    // Quiet, it shows nothing: the cancel is heard once the options are read.
    PZIPKeepNextCancel();
    PZIPCancel();
    pztest::MessageCatcher quietCatcher;
    command.quietFlag = 1;
    EXPECT_EQ(PZIP(&command), ERR_INTERRUPTED);
    ExpectOldArchiveAlone();
    EXPECT_TRUE(quietCatcher.texts.empty());
}

TEST_F(CancelTest, KeepingEndsWhenTheNextRunBegins) {
    PZIPKeepNextCancel();
    ZipCommand first = Record(small);
    first.quietFlag = 1;
    EXPECT_EQ(PZIP(&first), 0);
    // The hold was used up by that run: this cancel is not kept.
    PZIPCancel();
    ZipCommand second = Record(big);
    second.quietFlag = 1;
    second.compFactor = 1;
    EXPECT_EQ(PZIP(&second), 0);
    EXPECT_EQ(pipetest::ParseArchiveFile(archive).entries.size(), 2u);
}

void KeepFromReport(const char *, int32_t, void *) { PZIPKeepNextCancel(); }

TEST_F(CancelTest, KeepingAskedDuringARunIsForTheRunAfterIt) {
    ZipCommand during = Record(small);
    during.quietFlag = 1;
    during.lpMajorStatus = KeepFromReport;
    EXPECT_EQ(PZIP(&during), 0);
    before = pztest::ReadFile(archive);
    PZIPCancel();
    ZipCommand next = Record(big);
    next.quietFlag = 1;
    EXPECT_EQ(PZIP(&next), ERR_INTERRUPTED);
    ExpectOldArchiveAlone();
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

// Whether the process (after its exec into pzip) catches the signal.
bool PzipCatches(int pid, int signalNumber) {
    char exe[4096];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t length = readlink(link.c_str(), exe, sizeof exe - 1);
    if (length <= 0) return false;
    exe[length] = '\0';
    std::string image(exe);
    if (image.size() < 5 || image.compare(image.size() - 5, 5, "/pzip") != 0) return false;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signalNumber - 1)) & 1;
    return false;
}

// pzip catches the signals first thing: one sent as soon as it is caught,
// long before the run begins or while it starts, cancels that run.
TEST_P(SignalTest, AsSoonAsCaughtCancelsTheRun) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        pztest::PipedPzip run = pztest::StartPzipOnPipe({"-q", archive, "-"}, "");
        // Bounded, so that a pzip that ended at once fails the test instead
        // of hanging it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!PzipCatches(run.pid, GetParam()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(kill(run.pid, GetParam()), 0);
        int status = pztest::WaitForPipedPzip(run);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), ERR_INTERRUPTED);
        ExpectOldArchiveAlone();
    }
}

// A signal ignored when pzip starts (nohup, a background job of a script)
// stays ignored: the run goes on to its end.
TEST_P(SignalTest, IgnoredAtTheStartStaysIgnored) {
    struct sigaction ignore, previous;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(GetParam(), &ignore, &previous), 0);
    pztest::PipedPzip run = pztest::StartPzipOnPipe({"-q", archive, "-"}, pztest::RandomBytes(1 << 20, 3));
    sigaction(GetParam(), &previous, nullptr);
    EXPECT_EQ(kill(run.pid, GetParam()), 0);
    close(run.input);
    int status = 0;
    ASSERT_EQ(waitpid(run.pid, &status, 0), run.pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(pipetest::ParseArchiveFile(archive).entries.size(), 2u);
    EXPECT_EQ(pztest::CheckWithPython(archive), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == SIGINT    ? "Interrupt"
                                                : info.param == SIGTERM ? "Terminate"
                                                                        : "HangUp");
                         });

}  // namespace
