// Short memory at every thread count. pzip run under an address-space
// limit either makes the archive one thread makes or fails with 4 ("Out of
// memory"), leaving no archive behind, whatever the count; never a write
// failure, an incomplete operation or a crash. The limits run from below
// the least one thread needs to well past what the workers take. Each
// allocation of the workers failing in turn costs nothing: the run's
// thread does that entry, and the run is the one of one thread; any
// allocation of the run failing never ends it as a write failure.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "driver/pipeline_fixture.h"
#include "platform/fault.h"
#include "support/test_support.h"

namespace {

using pztest::OLD_TIME;

class ShortMemory : public pipetest::PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "the sanitizers' shadow memory takes more address space than any limit";
#endif
        // Text and data that does not shrink, one file past what an entry
        // holds in memory (12 MB), so that its output spills.
        Write("a.txt", pztest::Text("alpha", 30000), OLD_TIME);
        Write("b.bin", pztest::RandomBytes(3 << 20, 31), OLD_TIME);
        Write("c.txt", pztest::Text("gamma", 50000), OLD_TIME);
        Write("d.bin", pztest::RandomBytes(13 << 20, 32), OLD_TIME);
        Write("e.txt", pztest::Text("epsilon", 20000), OLD_TIME);
    }

    // pzip under a limit of kilobytes of address space (0: none).
    pztest::CommandResult Run(uint64_t kilobytes, int threads) {
        std::remove((dir_ / "out.zip").c_str());
        std::string line = "cd " + pztest::ShellQuote(dir_.path()) + " && ";
        if (kilobytes) line += "ulimit -v " + std::to_string(kilobytes) + " && ";
        line += "exec " + pztest::ShellQuote(std::string(PZIP_BINARY_DIR) + "/pzip") + " --threads " +
                std::to_string(threads) + " -q -1 out.zip a.txt b.bin c.txt d.bin e.txt 2>&1";
        return pztest::RunCommand(line);
    }
};

TEST_F(ShortMemory, EveryThreadCountMakesTheArchiveOrSaysOutOfMemory) {
    ASSERT_EQ(Run(0, 1).exitCode, 0);
    std::string expected = pztest::ReadFile(dir_ / "out.zip");
    EXPECT_EQ(pztest::CheckWithPython(dir_ / "out.zip"), "");

    // The least one thread needs, to 1 MB.
    uint64_t low = 1024, high = 1 << 20;
    ASSERT_EQ(Run(high, 1).exitCode, 0);
    while (high - low > 1024) {
        uint64_t middle = (low + high) / 2;
        (Run(middle, 1).exitCode == 0 ? high : low) = middle;
    }

    std::map<int, int> codes;
    for (uint64_t limit = high > 8192 ? high - 8192 : 1024; limit <= high + 64 * 1024; limit += 4096) {
        for (int threads : {1, 2, 0}) {
            SCOPED_TRACE(std::to_string(threads) + " threads under " + std::to_string(limit) + " KB");
            pztest::CommandResult result = Run(limit, threads);
            ++codes[result.exitCode];
            bool said = result.output.find("pzip: code ") != std::string::npos;
            if (result.exitCode == 0) {
                EXPECT_TRUE(pztest::ReadFile(dir_ / "out.zip") == expected) << "the archives differ";
            } else if (said || limit >= high + 4096) {
                // Below (or just at) the least one thread needs, the
                // process may not even start; a run that starts says a
                // shortage as such.
                EXPECT_EQ(result.exitCode, ERR_MEMORY) << result.output;
                EXPECT_NE(result.output.find("Out of memory"), std::string::npos) << result.output;
                EXPECT_FALSE(pztest::FileExists(dir_ / "out.zip"));
            }
            if (HasFailure()) return;
        }
    }
    // The sweep reached runs that succeed.
    EXPECT_GT(codes[0], 0);
}

// Everything a host sees of a run: reports and messages, in order.
struct Seen {
    std::vector<std::string> events;
};

void NoteStatus(const char *text, int32_t percent, void *userData) {
    static_cast<Seen *>(userData)->events.push_back(std::string(text) + " " + std::to_string(percent));
}

void NoteMessage(const char *caption, const char *text, void *context) {
    static_cast<Seen *>(context)->events.push_back(std::string(caption) + ": " + text);
}

// Under the sanitizers, which slow every run down, every fifth allocation.
#if defined(PZIP_TESTS_SANITIZED) || defined(__SANITIZE_THREAD__)
constexpr int32_t STRIDE = 5;
#else
constexpr int32_t STRIDE = 1;
#endif

struct FaultedRun {
    int16_t code;
    std::string archive;
    std::vector<std::string> events;
    int32_t allocations;
};

class PoolAllocations : public pipetest::PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        Write("old.txt", pztest::Text("old", 3000), OLD_TIME);
        ZipCommand old = Command(PZIP_ADD, "old.zip", "old.txt");
        PZIPSetThreads(1);
        ASSERT_EQ(PZIP(&old), 0);
        oldBytes_ = pztest::ReadFile(dir_ / "old.zip");
        // Small and large files, stored and deflated, one whose output is
        // past what an entry holds in memory (12 MB).
        Write("a.txt", pztest::Text("alpha", 3000), OLD_TIME);
        Write("b.bin", pztest::RandomBytes(13 << 20, 41), OLD_TIME);
        Write("c.txt", pztest::Text("gamma", 40000), OLD_TIME);
        Write("d.zip", pztest::Text("stored", 900), OLD_TIME);
        Write("e.txt", "", OLD_TIME);
    }

    // The update of old.zip with allocation n failing: of the workers
    // alone, or of the whole run (0: none).
    FaultedRun Run(int32_t threads, int32_t n, bool workersOnly) {
        pztest::WriteFile(dir_ / "old.zip", oldBytes_);
        Seen seen;
        ZipCommand command = Command(PZIP_ADD, "old.zip", "a.txt b.bin c.txt d.zip e.txt");
        command.quietFlag = 0;
        command.compFactor = 1;
        command.lpMajorStatus = NoteStatus;
        command.lpMajorUserData = &seen;
        command.lpMinorStatus = NoteStatus;
        command.lpMinorUserData = &seen;
        PZIPSetMessageHandler(NoteMessage, &seen);
        PZIPSetThreads(threads);
        if (workersOnly)
            ArmWorkerFault(0, n);
        else
            ArmFault(0, n);
        FaultedRun run;
        run.code = PZIP(&command);
        run.allocations = CountedAllocations();
        DisarmFault();
        PZIPSetMessageHandler(nullptr, nullptr);
        run.archive = pztest::ReadFile(dir_ / "old.zip");
        run.events = seen.events;
        EXPECT_TRUE(pipetest::TempFilesIn(dir_.path()).empty()) << "temporary file left";
        return run;
    }

    std::string oldBytes_;
};

TEST_F(PoolAllocations, AWorkerShortOfMemoryChangesNothing) {
    FaultedRun serial = Run(1, 0, false);
    ASSERT_EQ(serial.code, 0);
    EXPECT_EQ(pztest::CheckWithPython(dir_ / "old.zip"), "");
    int32_t total = Run(3, 0, true).allocations;
    ASSERT_GT(total, 10);
    for (int32_t n = 1; n <= total + 2; n += STRIDE) {
        SCOPED_TRACE("worker allocation " + std::to_string(n));
        FaultedRun run = Run(3, n, true);
        EXPECT_EQ(run.code, 0);
        EXPECT_TRUE(run.archive == serial.archive) << "the archives differ";
        EXPECT_EQ(run.events, serial.events);
        if (HasFailure()) return;
    }
}

// Whichever allocation of the run fails, on whatever thread, the run makes
// the archive of one thread or ends as a serial run ends at a shortage:
// never as a write failure or an operation it could not complete.
TEST_F(PoolAllocations, ShortMemoryAnywhereIsNeverAWriteFailure) {
    FaultedRun serial = Run(1, 0, false);
    ASSERT_EQ(serial.code, 0);
    int32_t total = Run(3, 0, false).allocations;
    ASSERT_GT(total, 10);
    int failed = 0;
    for (int32_t n = 1; n <= total + 2; n += STRIDE) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        FaultedRun run = Run(3, n, false);
        if (run.code == 0) {
            EXPECT_TRUE(run.archive == serial.archive) << "the archives differ";
        } else {
            ++failed;
            EXPECT_TRUE(run.code != ERR_WRITE && run.code != ERR_TEMP_FILE && run.code != ERR_INCOMPLETE) << run.code;
            EXPECT_TRUE(run.archive == oldBytes_) << "the old archive changed";
        }
        if (HasFailure()) return;
    }
    EXPECT_GT(failed, 0);
}

}  // namespace
