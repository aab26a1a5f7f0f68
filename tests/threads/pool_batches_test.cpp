// The pool with many small entries: the ring is topped up in batches, fewer
// workers are woken while they run ahead of the run's thread, and entries
// done ahead leave the archive stream several to a write. The archive is
// the one a single thread writes, stored or deflated; a disk that fills
// among those entries still fails the run, leaving nothing behind.
#include <gtest/gtest.h>

#include <string>

#include "driver/pipeline_fixture.h"
#include "pzip.h"
#include "support/test_support.h"

namespace {

using pztest::OLD_TIME;

class PoolBatches : public pipetest::PipelineTest {
protected:
    // More files than the ring of two workers holds (512), so that it is
    // topped up many times; sizes from empty to a few KB, text and random.
    void MakeSmallFiles(int count) {
        for (int n = 0; n < count; ++n) {
            std::string name = "tree/d" + std::to_string(n / 200) + "/f" + std::to_string(n) + ".txt";
            size_t size = static_cast<size_t>((n * 37) % 3000);
            Write(name, n % 5 == 4 ? pztest::RandomBytes(size, n) : pztest::Text("line " + std::to_string(n), size),
                  OLD_TIME);
        }
        for (const auto &item : std::filesystem::recursive_directory_iterator(dir_.path()))
            if (item.is_directory()) pipetest::SetFileTime(item.path().string(), OLD_TIME);
    }

    int16_t AddTree(const std::string &zip, int16_t level, int32_t threads) {
        ZipCommand command = Command(PZIP_ADD, zip, "tree");
        command.recurseFlag = 1;
        command.compFactor = level;
        PZIPSetThreads(threads);
        return PZIP(&command);
    }
};

TEST_F(PoolBatches, ManySmallEntriesGiveTheArchiveOfOneThread) {
    MakeSmallFiles(1500);
    for (int16_t level : {0, 1, 6}) {
        SCOPED_TRACE("level " + std::to_string(level));
        std::string one = "one-" + std::to_string(level) + ".zip";
        ASSERT_EQ(AddTree(one, level, 1), 0);
        std::string expected = pztest::ReadFile(dir_ / one);
        EXPECT_EQ(pztest::CheckWithPython(dir_ / one), "");
        for (int32_t threads : {2, 3, 16}) {
            std::string many = "many-" + std::to_string(level) + "-" + std::to_string(threads) + ".zip";
            ASSERT_EQ(AddTree(many, level, threads), 0) << threads << " threads";
            EXPECT_TRUE(pztest::ReadFile(dir_ / many) == expected) << threads << " threads";
        }
    }
    EXPECT_EQ(pztest::CheckWithUnzip(dir_ / "many-6-16.zip"), "");
}

// The entries' bytes now reach the disk only when the stream's buffer fills
// or the archive is closed: a write that fails there must still fail the
// run, with the temporary archive removed and no archive made.
TEST_F(PoolBatches, DiskFullAmongSmallEntriesFailsTheRun) {
    MakeSmallFiles(600);
    for (int16_t level : {0, 6}) {
        std::string full = "whole-" + std::to_string(level) + ".zip";
        ASSERT_EQ(AddTree(full, level, 1), 0);
        uint64_t whole = pztest::ReadFile(dir_ / full).size();
        // Early among the entries, and among the last ones (before the
        // directory, which the archive's close writes out).
        for (uint64_t limit : {whole / 3, whole - 30000}) {
            SCOPED_TRACE("level " + std::to_string(level) + ", limit " + std::to_string(limit));
            ZipCommand command = Command(PZIP_ADD, "cut.zip", "tree");
            command.recurseFlag = 1;
            command.compFactor = level;
            PZIPSetThreads(4);
            int code = pztest::RunWithFileSizeLimit(command, limit);
            EXPECT_TRUE(code == ERR_WRITE || code == ERR_TEMP_FILE) << "code " << code;
            EXPECT_FALSE(pztest::FileExists(dir_ / "cut.zip"));
            EXPECT_TRUE(pipetest::TempFilesIn(dir_.path()).empty());
        }
    }
}

}  // namespace
