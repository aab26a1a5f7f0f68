// An archive with several links is overwritten in place, so that every link
// sees the new archive. pzip is killed at each call that changes a file in
// turn (a preloaded shim counts them): whatever call it dies at, the links
// hold the old archive or the new one, or the new one is whole under its
// temporary name beside them.
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include "driver/pipeline_fixture.h"

namespace pipetest {
namespace {

const std::string shim = std::string(PZIP_BINARY_DIR) + "/pzip_kill_at_call.so";

class KilledOverwriteTest : public PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        Write("a.txt", Text("first entry", 400), LocalTime(2020, 1, 1, 0, 0, 0));
        ZipCommand first = Command(PZIP_ADD, "old.zip", "a.txt");
        ASSERT_EQ(PZIP(&first), 0);
        oldBytes_ = pztest::ReadFile(dir_ / "old.zip");
        // Stored: the new archive takes several copy buffers of 64 KB.
        Write("big.bin", pztest::RandomBytes(300000, 4), LocalTime(2021, 1, 1, 0, 0, 0));
        Write("notes.txt", Text("notes", 3000), LocalTime(2021, 1, 1, 0, 0, 0));
    }

    // The old bytes put back into the file that both names share.
    void PutOldArchiveBack() {
        std::ofstream out(dir_ / "old.zip", std::ios::binary | std::ios::trunc);
        out << oldBytes_;
    }

    // pzip adding the two files, killed at call killAt (0: never); the wait
    // status. countFile receives the number of calls of a run that ends.
    int RunPzip(long killAt, const std::string &countFile = "") {
        std::string line = "cd " + pztest::ShellQuote(dir_.path()) + " && ";
        // A sanitized pzip accepts a library loaded ahead of its runtime.
        line += "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 ";
        line += "LD_PRELOAD=" + pztest::ShellQuote(shim) + " PZIP_KILL_AT_CALL=" + std::to_string(killAt) + " ";
        if (!countFile.empty()) line += "PZIP_KILL_COUNT_FILE=" + pztest::ShellQuote(countFile) + " ";
        line += "exec " + pztest::ShellQuote(std::string(PZIP_BINARY_DIR) + "/pzip") + " --threads 1 -q old.zip big.bin notes.txt";
        pid_t child = fork();
        if (child == 0) {
            execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return status;
    }

    std::string oldBytes_;
};

TEST_F(KilledOverwriteTest, KillAtAnyCallLeavesAWholeArchive) {
    if (!pztest::FileExists(shim)) GTEST_SKIP() << "no kill shim built";
    ASSERT_EQ(link("old.zip", "twin.zip"), 0);

    // The archive an undisturbed run makes, and how many calls it takes.
    std::string counted = dir_ / "calls";
    int status = RunPzip(0, counted);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string newBytes = pztest::ReadFile(dir_ / "twin.zip");
    ExpectArchive(dir_ / "twin.zip", {{"a.txt", Text("first entry", 400)},
                                      {"big.bin", pztest::RandomBytes(300000, 4)},
                                      {"notes.txt", Text("notes", 3000)}});
    long calls = std::stol(pztest::ReadFile(counted));
    // The copy into the old file alone takes five writes, a cut and a sync.
    ASSERT_GE(calls, 7);
    std::remove(counted.c_str());

    int copiesBegun = 0;
    for (long killAt = 1; killAt <= calls; ++killAt) {
        SCOPED_TRACE("killed at call " + std::to_string(killAt) + " of " + std::to_string(calls));
        PutOldArchiveBack();
        status = RunPzip(killAt);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        struct stat one, two;
        ASSERT_EQ(stat("old.zip", &one), 0);
        ASSERT_EQ(stat("twin.zip", &two), 0);
        EXPECT_EQ(one.st_ino, two.st_ino);
        std::string held = pztest::ReadFile(dir_ / "old.zip");
        std::vector<std::string> left = TempFilesIn(dir_.path());
        ASSERT_LE(left.size(), 1u);
        if (held == oldBytes_ || held == newBytes) {
            // A leftover is only ever the whole new archive.
            for (const std::string &name : left) EXPECT_TRUE(pztest::ReadFile(name) == newBytes);
        } else {
            // Overwriting had begun: the new archive is there under its name.
            ++copiesBegun;
            ASSERT_EQ(left.size(), 1u) << "the old file holds neither archive and nothing else is left";
            EXPECT_TRUE(pztest::ReadFile(left[0]) == newBytes);
            EXPECT_EQ(pztest::CheckWithPython(left[0]), "");
        }
        for (const std::string &name : left) std::remove(name.c_str());
    }
    // The kills did reach the copy, more than once.
    EXPECT_GE(copiesBegun, 3);
}

}  // namespace
}  // namespace pipetest
