// The same result at every thread count on a nearly full disk. The archive
// lies on a small tmpfs of its own; output that workers hold ahead goes to
// spill files on that same file system. The smallest size on which one
// thread succeeds is searched page by page, for a rewrite and for a grow;
// at that size and at sizes where the run fails (in its last entry, in
// either large one, in an old entry copied raw) every thread count gives
// the same code, archive, messages and reports.
#include <gtest/gtest.h>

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

// Everything a host sees of a run, and what the run leaves.
struct Outcome {
    int16_t code = -1;
    std::string archive;
    std::vector<std::string> events;
};

void NoteStatus(const char *text, int32_t percent, void *userData) {
    static_cast<Outcome *>(userData)->events.push_back(std::string(text) + " " + std::to_string(percent));
}

void NoteMessage(const char *caption, const char *text, void *context) {
    static_cast<Outcome *>(context)->events.push_back(std::string("message ") + caption + ": " + text);
}

std::string FirstDifference(const std::vector<std::string> &a, const std::vector<std::string> &b) {
    for (size_t n = 0; n < a.size() || n < b.size(); ++n) {
        std::string left = n < a.size() ? a[n] : "(none)", right = n < b.size() ? b[n] : "(none)";
        if (left != right) return "event " + std::to_string(n) + ": '" + left + "' against '" + right + "'";
    }
    return "";
}

class ShortDisk : public pipetest::PipelineTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        small_ = dir_ / "small";
        std::string why = smalldisk::Prepare(small_);
        if (!why.empty()) GTEST_SKIP() << why;
        // Two files whose output is more than one entry may hold in memory
        // (12 MB), between small ones.
        Write("a.txt", pztest::Text("first", 6000), OLD_TIME);
        Write("b.bin", pztest::RandomBytes(13 << 20, 21), OLD_TIME);
        Write("d.txt", pztest::Text("last", 9000), OLD_TIME);
        // A rewrite replaces a.txt and c.bin and copies the old entries
        // between them raw, while the workers have the large files' output
        // in spill files; a grow adds to an archive of one old entry.
        Write("keep1.txt", pztest::Text("old", 20000), OLD_TIME);
        Write("keep2.bin", pztest::RandomBytes(1 << 20, 23), OLD_TIME);
        std::string oldItems = GetParam() ? "keep1.txt" : "keep1.txt a.txt keep2.bin c.bin";
        if (!GetParam()) Write("c.bin", pztest::Text("an older c", 100), OLD_TIME - 3600);
        ZipCommand old = Command(PZIP_ADD, "old.zip", oldItems);
        PZIPSetThreads(1);
        ASSERT_EQ(PZIP(&old), 0);
        oldBytes_ = pztest::ReadFile(dir_ / "old.zip");
        Write("c.bin", pztest::RandomBytes(13 << 20, 22), OLD_TIME);
    }

    // The run on a file system of size bytes holding the old archive.
    Outcome RunOn(uint64_t size, int32_t threads) {
        Outcome outcome;
        if (!smalldisk::Mount(small_, size)) return outcome;
        std::string archive = small_ + "/out.zip";
        pztest::WriteFile(archive, oldBytes_);
        ZipCommand command = Command(PZIP_ADD, archive, "a.txt c.bin b.bin d.txt");
        command.quietFlag = 0;
        command.compFactor = 1;
        command.growExistingFlag = GetParam() ? 1 : 0;
        command.lpMajorStatus = NoteStatus;
        command.lpMajorUserData = &outcome;
        command.lpMinorStatus = NoteStatus;
        command.lpMinorUserData = &outcome;
        PZIPSetMessageHandler(NoteMessage, &outcome);
        PZIPSetThreads(threads);
        outcome.code = PZIP(&command);
        PZIPSetMessageHandler(nullptr, nullptr);
        outcome.archive = pztest::ReadFile(archive);
        EXPECT_TRUE(pipetest::TempFilesIn(small_).empty()) << "temporary file left";
        smalldisk::Unmount(small_);
        return outcome;
    }

    // The smallest size, in pages, on which one thread succeeds.
    uint64_t SmallestSize() {
        Outcome free = RunOn(uint64_t{256} << 20, 1);
        EXPECT_EQ(free.code, 0);
        expected_ = free.archive;
        // What must fit: the new archive, and the old one beside it while
        // it is rewritten.
        uint64_t need = expected_.size() + (GetParam() ? 0 : oldBytes_.size());
        uint64_t low = (need - (1 << 20)) / PAGE * PAGE, high = (need + (1 << 20)) / PAGE * PAGE;
        EXPECT_NE(RunOn(low, 1).code, 0);
        EXPECT_EQ(RunOn(high, 1).code, 0);
        while (high - low > PAGE) {
            uint64_t middle = (low + high) / 2 / PAGE * PAGE;
            (RunOn(middle, 1).code == 0 ? high : low) = middle;
        }
        return high;
    }

    std::string small_;
    std::string oldBytes_;
    std::string expected_;
};

TEST_P(ShortDisk, EveryThreadCountGivesTheResultOfOne) {
    uint64_t smallest = SmallestSize();
    const uint64_t last = 9000 * 10, large = 13 << 20;
    struct Size {
        const char *what;
        uint64_t bytes;
    };
    std::vector<Size> sizes = {Size{"the smallest size", smallest}, Size{"a page less", smallest - PAGE},
                               Size{"short of the last entry", smallest - last / 2 / PAGE * PAGE},
                               Size{"short in the second large entry", smallest - large / 2 / PAGE * PAGE},
                               Size{"short in the first large entry", smallest - (large + large / 2) / PAGE * PAGE}};
    if (SANITIZED) sizes.erase(sizes.begin() + 2, sizes.end());
    if (!GetParam()) sizes.push_back(Size{"short in a copy", smallest - (2 * large + (1 << 19)) / PAGE * PAGE});
    for (Size size : sizes) {
        SCOPED_TRACE(std::string(size.what) + ", " + std::to_string(size.bytes) + " bytes");
        Outcome serial = RunOn(size.bytes, 1);
        if (size.bytes == smallest) {
            EXPECT_EQ(serial.code, 0);
            EXPECT_TRUE(serial.archive == expected_);
        } else {
            // A failing copy of an old entry is a temporary file failure.
            EXPECT_TRUE(serial.code == ERR_WRITE || serial.code == ERR_TEMP_FILE) << serial.code;
            EXPECT_TRUE(serial.archive == oldBytes_) << "the old archive changed";
        }
        for (int32_t threads : {2, 0}) {
            Outcome threaded = RunOn(size.bytes, threads);
            EXPECT_EQ(threaded.code, serial.code) << threads << " threads";
            EXPECT_TRUE(threaded.archive == serial.archive) << threads << " threads: the archives differ";
            EXPECT_EQ(FirstDifference(threaded.events, serial.events), "") << threads << " threads";
        }
    }
    pztest::WriteFile(dir_ / "new.zip", expected_);
    EXPECT_EQ(pztest::CheckWithUnzip(dir_ / "new.zip"), "");
}

INSTANTIATE_TEST_SUITE_P(Runs, ShortDisk, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Grow" : "Rewrite");
                         });

}  // namespace
