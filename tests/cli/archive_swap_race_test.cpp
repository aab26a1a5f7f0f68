// The archive's name swapped for a FIFO while runs read and rewrite it: a
// run that meets the FIFO at any of its opens refuses it with 16 at once
// instead of waiting in open() for a writer that never comes. Bounded in
// count and time: every run has a limit far above what it needs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "cli_helpers.h"
#include "support/test_support.h"

namespace {

// In a child: puts a FIFO and a whole copy of the archive in turn at name,
// each by a rename, until it is killed.
pid_t StartSwapping(const std::string &dir, const std::string &archiveBytes) {
    pid_t child = fork();
    if (child != 0) return child;
    const std::string name = dir + "/x.zip", fifo = dir + "/swap.fifo", copy = dir + "/swap.copy";
    for (unsigned turn = 0;; ++turn) {
        if (turn % 2 == 0) {
            mkfifo(fifo.c_str(), 0644);
            rename(fifo.c_str(), name.c_str());
        } else {
            FILE *file = std::fopen(copy.c_str(), "wb");
            if (file) {
                std::fwrite(archiveBytes.data(), 1, archiveBytes.size(), file);
                std::fclose(file);
                rename(copy.c_str(), name.c_str());
            }
        }
        usleep(200 + (turn * 7919) % 800);
    }
}

TEST(ArchiveSwapRace, AFifoInTheArchivesPlaceIsRefusedNeverWaitedOn) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "a.txt", "alpha\n");
    pztest::WriteFile(dir / "b.txt", "bravo\n");
    clitest::PzipRun made = clitest::RunPzip(dir.path(), {"x.zip", "a.txt"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string archive = pztest::ReadFile(dir / "x.zip");

    pid_t swapper = StartSwapping(dir.path(), archive);
    ASSERT_GT(swapper, 0);
    const char *const actions[][3] = {{"x.zip", "b.txt", nullptr}, {"-u", "x.zip", "b.txt"}, {"-g", "x.zip", "b.txt"}};
    std::map<int, int> codes;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int run = 0; run < 300 && std::chrono::steady_clock::now() < until; ++run) {
        const auto &words = actions[run % 3];
        std::string line = "cd ";
        line += pztest::ShellQuote(dir.path());
        line += " && timeout 30 ";
        line += pztest::ShellQuote(std::string(PZIP_BINARY_DIR) + "/pzip");
        line += " -q";
        for (const char *word : words) {
            if (!word) break;
            line += ' ';
            line += word;
        }
        ++codes[pztest::RunCommand(line + " 2>&1").exitCode];
        if (codes.count(124)) break;
    }
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    std::string seen;
    for (const auto &code : codes) seen += std::to_string(code.first) + ":" + std::to_string(code.second) + " ";
    EXPECT_EQ(codes.count(124), 0u) << "a run waited on the FIFO; codes " << seen;
    EXPECT_GT(codes[16], 0) << "the FIFO was met; codes " << seen;
}

}  // namespace
