// The scan with directories listed ahead on helper threads: the same files
// found, in the same order, with the same warnings, whatever the helpers
// get to first; short memory on any thread is reported, never a loss.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "select/select_fixture.h"

namespace {

using Names = std::vector<std::string>;

// Each test takes a scan with one thread as its baseline and holds scans with more threads to it.
// ScanTree resets the run state, scans, and copies out what is compared, so scans can follow one
// another over the same tree within a test.
class ListingAhead : public TreeTest {
protected:
    void SetUp() override {
        TreeTest::SetUp();
        // Wide and deep, with links back up, out and nowhere, a FIFO, hidden
        // folders and empty ones.
        for (int n = 0; n < 30; ++n) {
            std::string folder = "tree/wide" + std::to_string(n);
            pztest::WriteFile(root_ / (folder + "/f.txt"), "x");
            if (n % 4 == 0) pztest::WriteFile(root_ / (folder + "/inner/g.txt"), "y");
            if (n % 7 == 0) pztest::MakeDirs(root_ / (folder + "/empty"));
        }
        // The path grows on each pass, so every leaf lies one folder deeper than the last:
        // tree/deep/d0/leaf0, then tree/deep/d0/d1/leaf1, down to d13.
        std::string deep = "tree/deep";
        for (int n = 0; n < 14; ++n) {
            deep += "/d" + std::to_string(n);
            pztest::WriteFile(root_ / (deep + "/leaf" + std::to_string(n)), "z");
        }
        pztest::WriteFile(root_ / "outside/o.txt", "o");
        pztest::WriteFile(root_ / "tree/.hidden/h.txt", "h");
        // Targets resolve from the link's own folder: this one leads back to tree, the next to
        // tree/deep/d0, and both close a loop. The third leaves the tree for a folder the scan
        // reaches by no other way. The parent folders must exist already; wide4/inner does because
        // 4 divides by 4.
        EXPECT_EQ(symlink("../..", (root_ / "tree/wide4/inner/up").c_str()), 0);
        EXPECT_EQ(symlink("..", (root_ / "tree/deep/d0/d1/back").c_str()), 0);
        EXPECT_EQ(symlink("../../outside", (root_ / "tree/wide5/out").c_str()), 0);
        EXPECT_EQ(symlink("nowhere", (root_ / "tree/wide6/dangling").c_str()), 0);
        EXPECT_EQ(mkfifo((root_ / "tree/wide8/pipe").c_str(), 0644), 0);
    }
    void TearDown() override {
        StopListingAhead();
        TreeTest::TearDown();
    }

    struct Outcome {
        int16_t result;
        int16_t runError;
        Names stored;
        std::vector<std::string> messages;
        std::string hiddenNoted;  // the hidden names left out, as the run's warning will name them
    };
    Outcome ScanTree(int32_t threads, bool hidden, bool links = false) {
        // Counts and errors left by an earlier scan would otherwise show up in this one's outcome.
        runState.hiddenLeftOut = LeftOutNote{};
        runState.settings.keepLinks = links ? 1 : 0;
        runState.recurse = 1;
        runState.storeDirectories = 1;
        runState.includeSystemHidden = hidden ? 1 : 0;
        runState.runThreads = threads;
        runState.runError = 0;
        runState.failCount = 0;
        Outcome outcome;
        {
            pztest::MessageCatcher catcher;
            // ExpandName is given a writable buffer, so every scan gets a fresh copy of the word.
            std::string word = "tree";
            outcome.result = ExpandName(word.data());
            // Listing ahead is stopped before the messages are copied and before the caller goes
            // on, for instance to disarm a fault.
            StopListingAhead();
            outcome.messages = catcher.texts;
        }
        outcome.runError = runState.runError;
        // The names must be taken before the loop below empties the found list.
        outcome.stored = FoundStored();
        outcome.hiddenNoted = std::to_string(runState.hiddenLeftOut.count) + " " + runState.hiddenLeftOut.names;
        while (runState.foundList) ReleaseFoundFile(runState.foundList);
        return outcome;
    }
};

// With links followed or kept as links, hidden names taken or passed by.
TEST_F(ListingAhead, FindsAndSaysWhatTheScanAloneDoes) {
    for (bool links : {false, true}) {
        for (bool hidden : {false, true}) {
            Outcome alone = ScanTree(1, hidden, links);
            ASSERT_EQ(alone.result, 0);
            // Leaving out hidden names and links, the tree has 52 files and 59 folders, 111 in
            // all; the files alone would not pass 100.
            EXPECT_GT(alone.stored.size(), 100u);
            EXPECT_FALSE(alone.messages.empty()) << "the FIFO is left out with a warning";
            EXPECT_EQ(alone.hiddenNoted, hidden ? "0 " : "1 tree/.hidden");
            for (int32_t threads : {2, 4, 16}) {
                // Thread timing differs from scan to scan, so each count is tried four times.
                for (int repeat = 0; repeat < 4; ++repeat) {
                    Outcome ahead = ScanTree(threads, hidden, links);
                    std::string row = std::to_string(threads) + " threads, hidden " + std::to_string(hidden) +
                                      ", links " + std::to_string(links);
                    EXPECT_EQ(ahead.result, alone.result) << row;
                    EXPECT_EQ(ahead.runError, alone.runError) << row;
                    EXPECT_EQ(ahead.stored, alone.stored) << row;
                    EXPECT_EQ(ahead.messages, alone.messages) << row;
                    EXPECT_EQ(ahead.hiddenNoted, alone.hiddenNoted) << row;
                }
            }
        }
    }
}

TEST_F(ListingAhead, ShortMemoryOnAnyThreadIsReported) {
    Outcome alone = ScanTree(1, false);
    bool sawFailure = false;
    // The fault point moves through 1 to 100 one by one, then 107, 114 and so on to 394.
    for (int n = 1; n <= 400; n += (n < 100 ? 1 : 7)) {
        ArmFault(0, n);
        Outcome ahead = ScanTree(4, false);
        DisarmFault();
        if (ahead.result != 0 || ahead.runError != 0) {
            sawFailure = true;
            EXPECT_TRUE(ahead.result == ERR_MEMORY || ahead.runError == ERR_MEMORY) << n << ": " << ahead.result;
        } else {
            // A scan that reports no error must have found the full list, in order.
            EXPECT_EQ(ahead.stored, alone.stored) << n;
        }
    }
    // Without this the test could pass with no fault ever having struck a scan.
    EXPECT_TRUE(sawFailure);
}

}  // namespace
