// Small entries written in batches (a host that follows no progress) on a
// nearly full disk. The archive lies on a small tmpfs of its own, where the
// workers also spill the output of large files: the small entries lie
// between two large ones, and with threads the second one's spilled output
// can fill the disk as a batch of them goes out; the run then goes back to
// the entry that failed and on without the workers. At the smallest size
// on which one thread succeeds, and at sizes where the run fails among the
// small entries or in the last large one, every thread count gives the
// code, archive and messages of one thread.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "driver/pipeline_fixture.h"
#include "pzip.h"
#include "support/test_support.h"
#include "threads/small_disk.h"

namespace {

using pztest::OLD_TIME;

using smalldisk::PAGE;
using smalldisk::SANITIZED;
constexpr int SMALL_FILES = 240;
// The first large file is held in memory whole; the last one is past what
// one entry may hold there (12 MB), and the rest of it is spilled.
constexpr uint64_t FIRST = 8 << 20;
constexpr uint64_t LAST = 20 << 20;

struct Outcome {
    int16_t code = -1;
    std::string archive;
    std::vector<std::string> messages;
};

void NoteMessage(const char *caption, const char *text, void *context) {
    static_cast<Outcome *>(context)->messages.push_back(std::string(caption) + ": " + text);
}

class BatchedShortDisk : public pipetest::PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        small_ = dir_ / "small";
        std::string why = smalldisk::Prepare(small_);
        if (!why.empty()) GTEST_SKIP() << why;
        // Small files of 1 to 4 KB that do not shrink, between the two.
        Write("first.bin", pztest::RandomBytes(FIRST, 31), OLD_TIME);
        Write("last.bin", pztest::RandomBytes(LAST, 32), OLD_TIME);
        items_ = "first.bin";
        for (int n = 0; n < SMALL_FILES; ++n) {
            std::string name = "s/f" + std::to_string(1000 + n) + ".txt";
            Write(name, pztest::RandomBytes(1000 + n * 37 % 3000, n), OLD_TIME);
            items_ += " " + name;
        }
        items_ += " last.bin";
    }

    Outcome RunOn(uint64_t size, int32_t threads) {
        Outcome outcome;
        if (!smalldisk::Mount(small_, size)) return outcome;
        std::string archive = small_ + "/out.zip";
        ZipCommand command = Command(PZIP_ADD, archive, items_);
        command.quietFlag = 0;
        command.compFactor = 1;
        PZIPSetMessageHandler(NoteMessage, &outcome);
        PZIPSetThreads(threads);
        outcome.code = PZIP(&command);
        PZIPSetMessageHandler(nullptr, nullptr);
        if (pztest::FileExists(archive)) outcome.archive = pztest::ReadFile(archive);
        // The temporary file a message names has a new name every run.
        const std::regex temporary(small_ + "/[^/ )]+");
        for (std::string &text : outcome.messages) text = std::regex_replace(text, temporary, "TEMP");
        EXPECT_TRUE(pipetest::TempFilesIn(small_).empty()) << "temporary file left";
        smalldisk::Unmount(small_);
        return outcome;
    }

    std::string small_;
    std::string items_;
};

TEST_F(BatchedShortDisk, EveryThreadCountGivesTheResultOfOne) {
    Outcome free = RunOn(uint64_t{256} << 20, 1);
    ASSERT_EQ(free.code, 0);
    pztest::WriteFile(dir_ / "whole.zip", free.archive);
    ASSERT_EQ(pztest::CheckWithUnzip(dir_ / "whole.zip"), "");
    // The smallest size, in pages, on which one thread succeeds (near the
    // archive's size, where it is not searched).
    uint64_t low = PAGE, high = (free.archive.size() + (1 << 20)) / PAGE * PAGE;
    if (SANITIZED) {
        high = free.archive.size() / PAGE * PAGE + PAGE;
    } else {
        ASSERT_EQ(RunOn(high, 1).code, 0);
    }
    while (!SANITIZED && high - low > PAGE) {
        uint64_t middle = (low + high) / 2 / PAGE * PAGE;
        (RunOn(middle, 1).code == 0 ? high : low) = middle;
    }
    const uint64_t smallOnes = free.archive.size() - FIRST - LAST;
    struct Size {
        const char *what;
        uint64_t bytes;
    };
    std::vector<Size> sizes = {
        {"short among the small entries", high - (LAST + smallOnes / 2) / PAGE * PAGE},
        {"the smallest size", high},
        {"a page less", high - PAGE},
        {"short in the last large entry", high - LAST * 3 / 4 / PAGE * PAGE},
    };
    if (SANITIZED) sizes.resize(1);
    for (const Size &size : sizes) {
        SCOPED_TRACE(std::string(size.what) + ", " + std::to_string(size.bytes) + " bytes");
        Outcome serial = RunOn(size.bytes, 1);
        if (size.bytes == high && !SANITIZED) {
            EXPECT_EQ(serial.code, 0);
            EXPECT_TRUE(serial.archive == free.archive);
        } else {
            // The disk may fill as the directory is written, at the end.
            EXPECT_TRUE(serial.code == ERR_WRITE || serial.code == ERR_TEMP_FILE) << serial.code;
            EXPECT_FALSE(serial.messages.empty());
        }
        for (int32_t threads : {2, 0}) {
            Outcome threaded = RunOn(size.bytes, threads);
            EXPECT_EQ(threaded.code, serial.code) << threads << " threads";
            EXPECT_TRUE(threaded.archive == serial.archive) << threads << " threads: the archives differ";
            EXPECT_EQ(threaded.messages, serial.messages) << threads << " threads";
        }
    }
}

}  // namespace
