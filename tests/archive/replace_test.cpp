// The temporary archive: unnamed where possible, else under a random name
// made exclusively, private while it is written; and the removal of moved
// files. Putting it in place is shown by whole runs (engine tests).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <vector>

#include "archive/archive.h"
#include "archive_fixtures.h"
#include "platform/fault.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "run_state.h"
#include "select/select.h"

namespace {

// Names in the folder that begin with "_Z".
std::vector<std::string> TempNamesIn(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &item : std::filesystem::directory_iterator(folder)) {
        std::string name = item.path().filename().string();
        // With the search limited to position 0 this is a prefix test: a name with "_Z" further in
        // does not count.
        if (name.rfind("_Z", 0) == 0) names.push_back(name);
    }
    return names;
}

// Asks the open handle, not a path, so it also works for a file that has no name. A failed fstat
// gives 0, which can never pass for the expected 0600.
mode_t HandleMode(Stream *stream) {
    struct stat status;
    return fstat(StreamHandle(stream), &status) == 0 ? (status.st_mode & 07777) : 0;
}

// Used with regex_match, which must cover the whole string: a folder, "_Z" and exactly six letters
// or digits, with nothing after them.
const std::regex tempNamePattern(".*/_Z[A-Za-z0-9]{6}");

class TempArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A copy of its own, because TearDown and the missing-folder test release this pointer
        // with FreeMemory.
        runState.tempDirectory = CopyText(dir.path().c_str());
        runState.outputFile = nullptr;
        runState.tempName = nullptr;
    }
    void TearDown() override {
        // An ASSERT that fails between arming and disarming leaves the test body early, so the
        // fault is cleared before the cleanup can run into it.
        DisarmFault();
        // Runs after tests that already discarded their archive or never got one open, so
        // discarding with nothing open has to be harmless.
        DiscardTempArchive();
        FreeMemory(runState.tempDirectory);
        runState.tempDirectory = nullptr;
    }
    pztest::TempDir dir;
};

}  // namespace

TEST_F(TempArchiveTest, UnnamedInItsFolderAndPrivateWhileWritten) {
    char *failed = nullptr;
    ASSERT_EQ(OpenTempArchive(&failed), 0);
    EXPECT_EQ(failed, nullptr);
    EXPECT_EQ(runState.tempUnnamed, 1);
    // A name is chosen even though no file bears it yet.
    EXPECT_TRUE(std::regex_match(std::string(runState.tempName), tempNamePattern)) << runState.tempName;
    // The tail is taken from the name itself, so the two sides are equal only if the name begins
    // with the folder's path.
    EXPECT_EQ(runState.tempName, dir.path() + std::string(runState.tempName + dir.path().size()));
    EXPECT_EQ(HandleMode(runState.outputFile), 0600u);
    EXPECT_TRUE(TempNamesIn(dir.path()).empty());
    DiscardTempArchive();
    EXPECT_TRUE(TempNamesIn(dir.path()).empty());
}

TEST_F(TempArchiveTest, NamedWhereUnnamedIsNotPossibleRandomAndExclusive) {
    // The names an earlier release derived from the process id are all
    // taken; random names do not care.
    std::string digits = std::to_string(getpid() % 1000000);
    // Pads to six digits, so 1234 becomes "001234"; the remainder above never has more than six,
    // so the count cannot go below zero.
    digits.insert(0, 6 - digits.size(), '0');
    for (int k = 0; k < 27; ++k) {
        std::string name = "_Z" + digits;
        // Round 0 keeps "_Z001234"; rounds 1 to 26 put 'a' to 'z' over the first digit, as in
        // "_Za01234", which makes 27 names.
        if (k > 0) name[2] = static_cast<char>('a' + k - 1);
        pztest::WriteFile(dir / name, "taken");
    }
    std::set<std::string> seen;
    for (int round = 0; round < 3; ++round) {
        ArmFault(1, 0);  // the unnamed file cannot be made
        char *failed = nullptr;
        ASSERT_EQ(OpenTempArchive(&failed), 0);
        DisarmFault();
        EXPECT_EQ(runState.tempUnnamed, 0);
        std::string name = runState.tempName;
        EXPECT_TRUE(std::regex_match(name, tempNamePattern)) << name;
        // insert reports false for a name already in the set, so a repeat in a later round fails
        // here.
        EXPECT_TRUE(seen.insert(name).second) << name << " came twice";
        struct stat status;
        ASSERT_EQ(lstat(name.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        DiscardTempArchive();
        EXPECT_FALSE(pztest::FileExists(name));
    }
    // Just the 27 files placed above remain: no round left its own behind or removed one of them.
    EXPECT_EQ(TempNamesIn(dir.path()).size(), 27u);
}

TEST_F(TempArchiveTest, NoNameThatCanBeMadeGivesTheTemporaryFileCode) {
    FreeMemory(runState.tempDirectory);
    runState.tempDirectory = CopyText((dir / "missing").c_str());
    char *failed = nullptr;
    EXPECT_EQ(OpenTempArchive(&failed), ERR_TEMP_FILE);
    ASSERT_NE(failed, nullptr);
    // The name that could not be made is handed back through the pointer, and the caller has to
    // release it.
    EXPECT_EQ(std::string(failed).rfind(dir / "missing/_Z", 0), 0u) << failed;
    FreeMemory(failed);
    EXPECT_EQ(runState.outputFile, nullptr);
    EXPECT_EQ(runState.tempName, nullptr);
    EXPECT_FALSE(pztest::FileExists(dir / "missing"));
}

TEST(DeleteMovedFiles, FilesThenTheDirectoriesTheyLeftEmpty) {
    pztest::TempDir dir;
    auto addEntry = [&](const std::string &stored, bool selected) {
        ZipEntry *e = NewZipEntry();
        e->storedName = CopyText(stored.c_str());
        e->externalName = CopyText((dir / stored).c_str());
        e->nameLength = static_cast<uint16_t>(stored.size());
        e->selected = selected;
        // Walks the links themselves, so an empty list needs no special case and entries keep the
        // order they were added in.
        ZipEntry **slot = &runState.entryList;
        while (*slot) slot = &(*slot)->next;
        *slot = e;
        ++runState.entryCount;
    };
    struct Case {
        int16_t storeDirectories;
        std::vector<std::string> gone, kept;
    };
    const Case cases[] = {
        // -D: the file's own directory is tried, nothing above it.
        {0, {"A/B/C.TXT", "A/B"}, {"A", "X/keep.txt", "X"}},
        // Directory entries stored: deeper directories first, a directory
        // that is not empty stays.
        {1, {"A/B/C.TXT", "A/B", "A"}, {"X/keep.txt", "X"}},
    };
    for (const Case &c : cases) {
        // Written anew for each case, since the case before has removed some of them.
        pztest::WriteFile(dir / "A/B/C.TXT", "moved");
        pztest::WriteFile(dir / "X/keep.txt", "not moved");
        pztest::WriteFile(dir / "X/moved.txt", "moved");
        runState.entryList = nullptr;
        runState.entryCount = 0;
        if (c.storeDirectories) {
            // The parent is listed before its child on purpose: removing in list order would find
            // A still holding B and leave it.
            addEntry("A/", true);
            addEntry("A/B/", true);
            addEntry("X/", true);
        }
        addEntry("A/B/C.TXT", true);
        addEntry("X/moved.txt", false);
        // Without directory entries the second in the list is X/moved.txt, which is unselected and
        // now marked up to date. With them the second is A/B/, and the value stored is false.
        runState.entryList->next->upToDate = !c.storeDirectories;  // treated as selected
        addEntry("X/keep.txt", false);
        runState.storeDirectories = c.storeDirectories;
        runState.moveFiles = 1;
        EXPECT_EQ(DeleteMovedFiles(), 0);
        for (const auto &name : c.gone) EXPECT_FALSE(pztest::FileExists(dir / name)) << name;
        for (const auto &name : c.kept) EXPECT_TRUE(pztest::FileExists(dir / name)) << name;
        ReleaseEntryList();
    }
}

TEST(DeleteMovedFiles, StandardInputRemovesNoFileNamedDash) {
    pztest::TempDir dir;
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    // The entry's external name is the relative "-", so it would only reach this file from inside
    // the folder.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    pztest::WriteFile(dir / "-", "someone else's file");
    ZipEntry *e = NewZipEntry();
    e->storedName = CopyText("-");
    e->externalName = CopyText("-");
    e->nameLength = 1;
    e->selected = 1;
    runState.entryList = e;
    runState.entryCount = 1;
    runState.moveFiles = 1;
    runState.storeDirectories = 0;
    EXPECT_EQ(DeleteMovedFiles(), 0);
    EXPECT_TRUE(pztest::FileExists(dir / "-"));
    ReleaseEntryList();
    // Later tests in the same process depend on the working directory, and the temporary folder is
    // left before it goes out of scope.
    ASSERT_EQ(chdir(saved), 0);
}
