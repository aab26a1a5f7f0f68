// Failing runs lose nothing: every file operation and every allocation of an
// update is made to fail in turn, the disk fills in the middle of an entry,
// the temporary archive cannot be made; each time the old archive stays as it
// was (or the finished new one is in place), nothing temporary is left, and
// no original is deleted by a move that did not finish.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>

#include "driver/pipeline_fixture.h"
#include "platform/fault.h"

namespace pipetest {
namespace {

// The name a "new zip file left as: " warning gives, or "".
std::string LeftAsName(const std::vector<std::string> &texts) {
    const std::string marker = "new zip file left as: ";
    for (const std::string &text : texts) {
        size_t at = text.find(marker);
        if (at != std::string::npos) return text.substr(at + marker.size());
    }
    return "";
}

class PipelineFailure : public PipelineTest {
protected:
    // An archive of a.txt, b.txt, c.txt; then b.txt newer and d.txt new.
    void MakeScene() {
        oldContents_ = {{"a.txt", Text("alpha", 200)}, {"b.txt", Text("bravo", 200)}, {"c.txt", "c\n"}};
        for (auto &[name, bytes] : oldContents_) Write(name, bytes, OLD_TIME);
        ZipCommand command = Command(PZIP_ADD, "scene.zip", "a.txt b.txt c.txt");
        ASSERT_EQ(PZIP(&command), 0);
        oldBytes_ = pztest::ReadFile(dir_ / "scene.zip");
        newContents_ = {{"a.txt", Text("alpha", 200)},
                        {"b.txt", Text("bravo, newer", 150)},
                        {"c.txt", "c\n"},
                        {"d.txt", Text("delta", 120) + pztest::RandomBytes(3000, 5)}};
        RestoreScene();
    }

    void RestoreScene() {
        pztest::WriteFile(dir_ / "scene.zip", oldBytes_);
        for (auto &[name, bytes] : newContents_) Write(name, bytes, name == "b.txt" || name == "d.txt" ? NEW_TIME : OLD_TIME);
    }

    // The archive holds exactly these entries, every one sound.
    static bool HoldsExactly(const RawArchive &archive, const Contents &contents) {
        if (!archive.parsed || archive.entries.size() != contents.size()) return false;
        for (size_t i = 0; i < contents.size(); ++i) {
            const RawEntry &entry = archive.entries[i];
            if (!entry.dataSound || entry.name != contents[i].first || entry.data != contents[i].second) return false;
        }
        return true;
    }

    // Every entry sound and either in its old or its new form; the old ones
    // all there, new ones only behind them.
    bool HoldsOldOrNew(const RawArchive &archive) {
        if (!archive.parsed || archive.entries.size() < oldContents_.size()) return false;
        for (size_t i = 0; i < archive.entries.size(); ++i) {
            const RawEntry &entry = archive.entries[i];
            if (!entry.dataSound || i >= newContents_.size() || entry.name != newContents_[i].first) return false;
            bool isOld = i < oldContents_.size() && entry.data == oldContents_[i].second;
            if (!isOld && entry.data != newContents_[i].second) return false;
        }
        return true;
    }

    static std::string Describe(const RawArchive &archive) {
        std::string text = archive.parsed ? ": archive holds" : ": archive unreadable";
        for (const RawEntry &entry : archive.entries)
            text += " " + entry.name + (entry.dataSound ? "" : " (unsound)") + " " + std::to_string(entry.data.size());
        return text;
    }

    bool OriginalsAllThere() {
        for (auto &[name, bytes] : newContents_)
            if (!pztest::FileExists(dir_ / name)) return false;
        return true;
    }

    ZipCommand UpdateCommand(bool grow) {
        ZipCommand command = grow ? Command(PZIP_ADD, "scene.zip", "d.txt") : Command(PZIP_UPDATE, "scene.zip", "*.txt");
        command.quietFlag = 0;
        command.deleteOriginalFlag = 1;
        command.growExistingFlag = grow ? 1 : 0;
        command.compFactor = level_;
        return command;
    }

    // Fails operation n (or allocation n) of the run, or with workers of
    // the workers alone, and judges the outcome. Returns false when the run
    // no longer reaches the nth of them.
    bool RunWithFault(bool grow, bool allocation, int32_t n, bool ofWorkers) {
        RestoreScene();
        pztest::MessageCatcher catcher;
        ZipCommand command = UpdateCommand(grow);
        int32_t operation = allocation ? 0 : n, allocated = allocation ? n : 0;
        if (ofWorkers) ArmWorkerFault(operation, allocated);
        else ArmFault(operation, allocated);
        int16_t code = PZIP(&command);
        int32_t counted = allocation ? CountedAllocations() : CountedOperations();
        DisarmFault();
        std::string where = std::string(allocation ? "allocation " : "operation ") + std::to_string(n) +
                            ", code " + std::to_string(code);

        RawArchive archive = ParseArchiveFile(dir_ / "scene.zip");
        Contents expectedNew = grow ? Contents{oldContents_[0], oldContents_[1], oldContents_[2], newContents_[3]}
                                    : newContents_;
        std::string leftAs = LeftAsName(catcher.texts);
        if (code == 0) {
            // (A moved file that could not be removed stays: that is no loss.)
            EXPECT_TRUE(HoldsExactly(archive, expectedNew)) << where << Describe(archive);
        } else if (code == ERR_NOT_FOUND) {
            // A file that could not be opened: the archive is complete all the same.
            EXPECT_TRUE(HoldsOldOrNew(archive)) << where;
        } else {
            EXPECT_TRUE(OriginalsAllThere()) << where << ": an original was deleted";
            // Grown or rewritten, a failed run puts the archive back as it was.
            EXPECT_TRUE(pztest::ReadFile(dir_ / "scene.zip") == oldBytes_) << where << ": old archive changed";
            if (!leftAs.empty()) {
                ++leftAsSeen_;
                EXPECT_FALSE(grow) << where;
                EXPECT_TRUE(HoldsExactly(ParseArchiveFile(leftAs), expectedNew)) << where << ": " << leftAs;
                std::filesystem::remove(leftAs);
            }
        }
        EXPECT_TRUE(TempFilesIn(dir_.path()).empty()) << where << ": temporary file left";
        for (const std::string &leftover : TempFilesIn(dir_.path())) std::filesystem::remove(leftover);
        return counted >= n;
    }

    // One thread: the faults fall on the same steps every time. With
    // workers, on the steps of the workers, whichever entry they meet.
    void LoopOverEveryFault(bool grow, int32_t threads = 1) {
        MakeScene();
        PZIPSetThreads(threads);
        for (bool allocation : {false, true}) {
            int32_t n = 1;
            while (RunWithFault(grow, allocation, n, threads > 1) && !HasFailure()) ++n;
            EXPECT_GT(n, threads > 1 ? 3 : 10) << "suspiciously few " << (allocation ? "allocations" : "operations");
        }
    }

    Contents oldContents_;
    Contents newContents_;
    std::string oldBytes_;
    int leftAsSeen_ = 0;
    int16_t level_ = 6;
};

TEST_F(PipelineFailure, EveryFailingStepOfAnUpdateLeavesTheOldArchiveOrTheNewOne) {
    LoopOverEveryFault(false);
    // Even a failing replacement leaves the old archive, and no copy of the
    // new one.
    EXPECT_EQ(leftAsSeen_, 0);
}

TEST_F(PipelineFailure, EveryFailingStepWhileGrowingLeavesAWholeArchive) { LoopOverEveryFault(true); }

// At levels 1 and 9 the compressor adds the level's bits to the entry's
// flags: a failed allocation of the block buffers used to go on and do so
// into an old entry the failure had released already (the sanitizer build
// shows it).
TEST_F(PipelineFailure, EveryFailingStepOfALevelNineUpdateLeavesTheOldArchiveOrTheNewOne) {
    level_ = 9;
    LoopOverEveryFault(false);
}

// A worker's failing read or allocation ends the run as a serial run ends at
// that entry: old archive untouched, nothing temporary left, nothing moved.
TEST_F(PipelineFailure, EveryFailingStepOfAWorkerLeavesTheOldArchiveOrTheNewOne) { LoopOverEveryFault(false, 3); }

TEST_F(PipelineFailure, DiskFullInTheMiddleOfAnEntry) {
    MakeScene();
    std::string big = pztest::RandomBytes(400000, 9);
    for (bool grow : {false, true}) {
        RestoreScene();
        Write("d.txt", big, NEW_TIME);
        ZipCommand command = UpdateCommand(grow);
        command.quietFlag = 1;
        int code = pztest::RunWithFileSizeLimit(command, oldBytes_.size() + 100000);
        EXPECT_TRUE(code == ERR_WRITE || code == ERR_TEMP_FILE) << "grow " << grow << ", code " << code;
        EXPECT_TRUE(OriginalsAllThere());
        EXPECT_TRUE(TempFilesIn(dir_.path()).empty());
        EXPECT_TRUE(pztest::ReadFile(dir_ / "scene.zip") == oldBytes_) << "grow " << grow;
    }
}

TEST_F(PipelineFailure, TemporaryArchiveThatCannotBeCreated) {
    MakeScene();
    pztest::MessageCatcher catcher;
    ZipCommand command = UpdateCommand(false);
    command.pathForTempFlag = 1;
    command.lpszTempPath = Keep(dir_ / "no-such-directory");
    EXPECT_EQ(PZIP(&command), ERR_TEMP_FILE);
    EXPECT_TRUE(Contains(catcher.texts, "ZIP error: Temporary file failure ("));
    EXPECT_TRUE(pztest::ReadFile(dir_ / "scene.zip") == oldBytes_);
    EXPECT_TRUE(OriginalsAllThere());
    EXPECT_TRUE(TempFilesIn(dir_.path()).empty());
}

TEST_F(PipelineFailure, AnUnfaultedUpdatePassesTheIndependentReaders) {
    MakeScene();
    ZipCommand command = UpdateCommand(false);
    ASSERT_EQ(PZIP(&command), 0);
    ExpectArchive(dir_ / "scene.zip", newContents_);
    EXPECT_FALSE(OriginalsAllThere());
}

}  // namespace
}  // namespace pipetest
