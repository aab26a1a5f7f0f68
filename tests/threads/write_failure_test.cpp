// A disk that fills during a run of many files (a file size limit on the
// archive) ends the run with the same message and code at every thread
// count: the entry being written is named where a run on one thread names
// it ("was zipping ..."), and the failure is told as one on the zip file
// where that run meets it only as the entry is finished. The limits step
// through the whole archive, so that the failure falls inside entries and
// between them.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/test_support.h"

namespace {

std::string Pzip() { return std::string(PZIP_BINARY_DIR) + "/pzip"; }

// Text files of many sizes in a few folders, made the same every time.
void WriteTree(const std::string &root) {
    std::mt19937 random(5);
    for (int d = 0; d < 6; ++d) {
        for (int f = 0; f < 9; ++f) {
            std::string text;
            size_t size = 2000 + random() % 200000;
            while (text.size() < size)
                text += "line " + std::to_string(random() % 100000) + " of file " + std::to_string(d) + "/" +
                        std::to_string(f) + "\n";
            pztest::WriteFile(root + "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt", text);
        }
    }
}

pztest::CommandResult RunLimited(const pztest::TempDir &dir, int32_t threads, uint64_t kilobytes,
                                 const std::string &items = "-r out.zip tree") {
    std::string line = "cd " + pztest::ShellQuote(dir.path()) + " && rm -f out.zip && ulimit -f " +
                       std::to_string(kilobytes) + " && trap '' XFSZ && exec " + pztest::ShellQuote(Pzip()) +
                       " --threads " + std::to_string(threads) + " " + items;
    return pztest::RunCommand("bash -c " + pztest::ShellQuote(line) + " 2>&1");
}

TEST(WriteFailure, DiskFullNamesTheSameEntryAtEveryThreadCount) {
    pztest::TempDir dir;
    WriteTree(dir / "tree");
    pztest::CommandResult whole = RunLimited(dir, 1, 1u << 20);
    ASSERT_EQ(whole.exitCode, 0) << whole.output;
    ASSERT_EQ(pztest::CheckWithUnzip(dir / "out.zip"), "");
    uint64_t size = pztest::ReadFile(dir / "out.zip").size() / 1024;
    int named = 0, atFinish = 0;
    for (uint64_t limit = 20; limit < size; limit += 23) {
        pztest::CommandResult serial = RunLimited(dir, 1, limit);
        ASSERT_EQ(serial.exitCode, ERR_WRITE) << limit << " KB: " << serial.output;
        if (serial.output.find("(was zipping tree/") != std::string::npos) ++named;
        if (serial.output.find("(unexpected error on zip file)") != std::string::npos) ++atFinish;
        for (int32_t threads : {2, 4}) {
            pztest::CommandResult threaded = RunLimited(dir, threads, limit);
            EXPECT_EQ(threaded.exitCode, serial.exitCode) << limit << " KB, " << threads << " threads";
            EXPECT_EQ(threaded.output, serial.output) << limit << " KB, " << threads << " threads";
        }
    }
    // Both ways of meeting the full disk were met.
    EXPECT_GT(named, 0);
    EXPECT_GT(atFinish, 0);
}

// One large file shared out over the threads: the disk fills inside its
// data or as it is finished, and the run ends as on one thread.
TEST(WriteFailure, DiskFullInOneSharedFileEndsAsOnOneThread) {
    pztest::TempDir dir;
    std::string bytes;
    for (int n = 0; bytes.size() < (4u << 20); ++n)
        bytes += n % 3 == 2 ? pztest::RandomBytes(30000, n) : pztest::Text("large " + std::to_string(n), 800);
    pztest::WriteFile(dir / "large.txt", bytes);
    pztest::CommandResult whole = RunLimited(dir, 1, 1u << 20, "out.zip large.txt");
    ASSERT_EQ(whole.exitCode, 0) << whole.output;
    uint64_t size = pztest::ReadFile(dir / "out.zip").size() / 1024;
    for (uint64_t limit = 16; limit < size; limit += size / 9) {
        pztest::CommandResult serial = RunLimited(dir, 1, limit, "out.zip large.txt");
        ASSERT_EQ(serial.exitCode, ERR_WRITE) << limit << " KB: " << serial.output;
        for (int32_t threads : {2, 4}) {
            pztest::CommandResult threaded = RunLimited(dir, threads, limit, "out.zip large.txt");
            EXPECT_EQ(threaded.exitCode, serial.exitCode) << limit << " KB, " << threads << " threads";
            EXPECT_EQ(threaded.output, serial.output) << limit << " KB, " << threads << " threads";
        }
    }
}

}  // namespace
