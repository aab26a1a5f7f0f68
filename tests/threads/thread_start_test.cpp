// Threads that cannot be started (a process at its thread limit, a
// container's pids limit): every thread the library starts, the writeback,
// the helpers that list folders ahead, the pool's workers and the split
// deflate's workers, fails in turn (alone, and with every start after it).
// Each run falls back to fewer threads or to its own thread: the archive is
// byte for byte that of one thread, with the same code and reports, and
// nothing aborts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/pipeline_fixture.h"
#include "platform/fault.h"
#include "pzip.h"
#include "support/test_support.h"

namespace {

using pztest::OLD_TIME;

void Record(const char *text, int32_t percent, void *userData) {
    static_cast<std::vector<std::string> *>(userData)->push_back(std::string(text) + " " + std::to_string(percent));
}

struct Outcome {
    int16_t code;
    std::string archive;
    std::vector<std::string> reports;
};

class ThreadStarts : public pipetest::PipelineTest {
protected:
    Outcome RunWith(int32_t threads, const std::string &items, bool recurse) {
        std::filesystem::remove(dir_ / "out.zip");
        ZipCommand command = Command(PZIP_ADD, "out.zip", items);
        command.recurseFlag = recurse ? 1 : 0;
        Outcome run;
        command.lpMinorStatus = Record;
        command.lpMinorUserData = &run.reports;
        command.lpMajorStatus = Record;
        command.lpMajorUserData = &run.reports;
        PZIPSetThreads(threads);
        run.code = PZIP(&command);
        run.archive = pztest::ReadFile(dir_ / "out.zip");
        return run;
    }

    // Every thread start of a run of four threads fails in turn.
    void FailEveryStart(const std::string &items, bool recurse, int32_t leastStarts) {
        Outcome serial = RunWith(1, items, recurse);
        ASSERT_EQ(serial.code, 0);
        ASSERT_EQ(pztest::CheckWithUnzip(dir_ / "out.zip"), "");
        ArmThreadStartFault(0, 0);
        Outcome counted = RunWith(4, items, recurse);
        int32_t starts = CountedThreadStarts();
        ArmThreadStartFault(-1, 0);
        ASSERT_TRUE(counted.archive == serial.archive);
        ASSERT_GE(starts, leastStarts);
        for (int32_t first = 1; first <= starts; ++first) {
            for (int32_t count : {1, -1}) {
                SCOPED_TRACE("start " + std::to_string(first) + " of " + std::to_string(starts) +
                             (count < 0 ? " and every one after it" : " alone") + " fails");
                ArmThreadStartFault(first, count);
                Outcome run = RunWith(4, items, recurse);
                ArmThreadStartFault(-1, 0);
                EXPECT_EQ(run.code, serial.code);
                EXPECT_TRUE(run.archive == serial.archive);
                EXPECT_EQ(run.reports, serial.reports);
            }
        }
    }
};

// One large file: the writeback and the split deflate's workers.
TEST_F(ThreadStarts, OneLargeFileSharedOverTheThreads) {
    std::string bytes;
    for (int n = 0; bytes.size() < (5u << 20); ++n)
        bytes += n % 4 == 3 ? pztest::RandomBytes(30000, n) : pztest::Text("large " + std::to_string(n), 700);
    Write("large.txt", bytes, OLD_TIME);
    FailEveryStart("large.txt", false, 4);
}

// A tree of files: the helpers that list it, the writeback and the pool.
TEST_F(ThreadStarts, TreeOfFilesOverThePool) {
    for (int n = 0; n < 12; ++n) {
        std::string folder = "tree/d" + std::to_string(n % 3) + "/";
        Write(folder + "f" + std::to_string(n) + ".txt", pztest::Text("file " + std::to_string(n), 200 + 300 * n), OLD_TIME);
    }
    Write("tree/d1/bin.dat", pztest::RandomBytes(90000, 9), OLD_TIME);
    FailEveryStart("tree", true, 4);
}

}  // namespace
