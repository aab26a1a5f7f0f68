// The temporary archive and the replacement: the name and its exclusive
// creation, the rename that never leaves the user without an archive, the
// copy path for several links and for another file system, the mode kept
// across the replacement, and the removal of moved files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <regex>

#include "archive/archive.h"
#include "archive_fixtures.h"
#include "platform/fault.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "select/select.h"

namespace {

std::string TakeName() {
    char *name = MakeTempName();
    std::string text = name ? name : "<none>";
    FreeMemory(name);
    return text;
}

ino_t InodeOf(const std::string &path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

mode_t PermissionsOf(const std::string &path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

}  // namespace

TEST(MakeTempName, DirectoryThenUnderscoreZAndSixCharacters) {
    struct Case {
        const char *directory;  // null: unset
        const char *prefix;
    };
    const Case cases[] = {
        {"C:/TMP/", "C:/TMP/"}, {"C:/TMP", "C:/TMP/"}, {"C:", "C:/"}, {"", "/"}, {nullptr, ""}};
    for (const Case &c : cases) {
        runState.tempDirectory = const_cast<char *>(c.directory);
        std::string name = TakeName();
        EXPECT_TRUE(std::regex_match(name, std::regex(std::string(c.prefix) + "_Z[0-9a-z][0-9]{5}")))
            << name;
    }
    runState.tempDirectory = nullptr;
}

TEST(MakeTempName, SkipsTakenNamesAndGivesUpAfterAllCandidates) {
    pztest::TempDir dir;
    std::string directory = dir.path();
    runState.tempDirectory = directory.data();
    std::string first = TakeName();
    // A dangling link takes a name as much as a file does.
    ASSERT_EQ(symlink((dir / "nowhere").c_str(), first.c_str()), 0);
    std::string second = TakeName();
    EXPECT_NE(second, first);
    EXPECT_EQ(second.substr(0, second.size() - 6), first.substr(0, first.size() - 6));
    EXPECT_EQ(second.substr(second.size() - 5), first.substr(first.size() - 5));
    for (int i = 0; i < 26; ++i) {
        std::string name = TakeName();
        ASSERT_NE(name, "<none>") << i;
        pztest::WriteFile(name, "");
    }
    EXPECT_EQ(TakeName(), "<none>");
    runState.tempDirectory = nullptr;
}

TEST(CreateTempArchive, ExclusiveWithTheModeOfANewFile) {
    pztest::TempDir dir;
    mode_t saved = umask(027);
    Stream *stream = CreateTempArchive((dir / "_Ztest01").c_str());
    umask(saved);
    ASSERT_NE(stream, nullptr);
    CloseStream(stream);
    EXPECT_EQ(PermissionsOf(dir / "_Ztest01"), 0640u);
    pztest::WriteFile(dir / "_Ztest02", "someone else's");
    EXPECT_EQ(CreateTempArchive((dir / "_Ztest02").c_str()), nullptr);
    EXPECT_EQ(pztest::ReadFile(dir / "_Ztest02"), "someone else's");
}

TEST(ReplaceArchive, RenameReplacesInOneStepAndAFailureKeepsBoth) {
    pztest::TempDir dir;
    std::string archive = dir / "a.zip";
    std::string temp = dir / "_Z000001";
    pztest::WriteFile(archive, "old archive");
    pztest::WriteFile(temp, "new archive");
    ino_t tempInode = InodeOf(temp);
    EXPECT_EQ(ReplaceArchive(archive.c_str(), temp.c_str()), 0);
    EXPECT_EQ(pztest::ReadFile(archive), "new archive");
    EXPECT_EQ(InodeOf(archive), tempInode) << "renamed, not copied";
    EXPECT_FALSE(pztest::FileExists(temp));

    // No archive there yet: the rename creates it.
    std::string fresh = dir / "fresh.zip";
    pztest::WriteFile(temp, "first archive");
    EXPECT_EQ(ReplaceArchive(fresh.c_str(), temp.c_str()), 0);
    EXPECT_EQ(pztest::ReadFile(fresh), "first archive");

    // A failing rename must not cost the old archive.
    pztest::WriteFile(temp, "newer archive");
    ArmFault(1, 0);
    EXPECT_EQ(ReplaceArchive(archive.c_str(), temp.c_str()), ERR_CREATE);
    DisarmFault();
    EXPECT_EQ(pztest::ReadFile(archive), "new archive");
    EXPECT_EQ(pztest::ReadFile(temp), "newer archive");
}

TEST(ReplaceArchive, SeveralLinksAreOverwrittenInPlaceSoEveryLinkSeesTheNewArchive) {
    pztest::TempDir dir;
    std::string archive = dir / "a.zip";
    std::string other = dir / "other-link.zip";
    std::string temp = dir / "_Z000002";
    pztest::WriteFile(archive, "old archive, somewhat longer");
    ASSERT_EQ(link(archive.c_str(), other.c_str()), 0);
    std::string contents = pztest::RandomBytes(20000, 4);
    pztest::WriteFile(temp, contents);
    ino_t inode = InodeOf(archive);
    EXPECT_EQ(ReplaceArchive(archive.c_str(), temp.c_str()), 0);
    EXPECT_EQ(pztest::ReadFile(archive), contents);
    EXPECT_EQ(pztest::ReadFile(other), contents);
    EXPECT_EQ(InodeOf(archive), inode);
    EXPECT_FALSE(pztest::FileExists(temp)) << "removed once the copy is closed";
}

TEST(ReplaceArchive, AFailureOnTheCopyPathLeavesTheNewArchiveUnderItsTemporaryName) {
    pztest::TempDir dir;
    std::string archive = dir / "a.zip";
    std::string temp = dir / "_Z000003";
    std::string contents = pztest::RandomBytes(20000, 6);
    auto prepare = [&] {
        std::remove((dir / "link").c_str());
        pztest::WriteFile(archive, "old");
        link(archive.c_str(), (dir / "link").c_str());
        pztest::WriteFile(temp, contents);
    };
    prepare();
    ArmFault(0, 0);
    ASSERT_EQ(ReplaceArchive(archive.c_str(), temp.c_str()), 0);
    int32_t operations = CountedOperations();
    for (int32_t n = 1; n <= operations; ++n) {
        prepare();
        ArmFault(n, 0);
        int16_t code = ReplaceArchive(archive.c_str(), temp.c_str());
        DisarmFault();
        if (code == 0) {
            EXPECT_EQ(pztest::ReadFile(archive), contents) << n;
        } else {
            EXPECT_TRUE(code == ERR_TEMP_FILE || code == ERR_CREATE || code == ERR_READ ||
                        code == ERR_WRITE)
                << n << ": " << code;
            EXPECT_EQ(pztest::ReadFile(temp), contents) << "operation " << n;
        }
    }
    prepare();
    ArmFault(0, 3);  // after the two streams: the copy buffer
    EXPECT_EQ(ReplaceArchive(archive.c_str(), temp.c_str()), ERR_MEMORY);
    DisarmFault();
    EXPECT_EQ(pztest::ReadFile(temp), contents);
}

TEST(ReplaceArchive, TemporaryOnAnotherFileSystemIsCopiedOver) {
    pztest::TempDir dir;
    struct stat here, shm;
    if (stat("/dev/shm", &shm) != 0 || stat(dir.path().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    std::string temp = "/dev/shm/_Zpz" + std::to_string(getpid());
    std::string archive = dir / "a.zip";
    pztest::WriteFile(archive, "old");
    pztest::WriteFile(temp, "new archive from elsewhere");
    EXPECT_EQ(ReplaceArchive(archive.c_str(), temp.c_str()), 0);
    EXPECT_EQ(pztest::ReadFile(archive), "new archive from elsewhere");
    EXPECT_FALSE(pztest::FileExists(temp));
    std::remove(temp.c_str());
}

TEST(FileMode, EveryPermissionBitSurvivesTheReplacement) {
    pztest::TempDir dir;
    EXPECT_EQ(GetFileMode((dir / "absent").c_str()), 0);
    for (mode_t mode : {0444, 0640, 0644, 0600}) {
        std::string archive = dir / "a.zip";
        std::string temp = dir / "_Z000004";
        std::remove(archive.c_str());
        pztest::WriteFile(archive, "old");
        chmod(archive.c_str(), mode);
        uint16_t saved = GetFileMode(archive.c_str());
        EXPECT_TRUE(S_ISREG(saved));
        pztest::WriteFile(temp, "new");
        chmod(temp.c_str(), 0666);
        ASSERT_EQ(ReplaceArchive(archive.c_str(), temp.c_str()), 0);
        SetFileMode(archive.c_str(), saved);
        EXPECT_EQ(PermissionsOf(archive), mode) << std::oct << mode;
    }
}

TEST(DeleteMovedFiles, FilesThenTheDirectoriesTheyLeftEmpty) {
    pztest::TempDir dir;
    BuildCaseTable();  // a run builds it first
    auto addEntry = [&](const std::string &stored, bool selected) {
        ZipEntry *e = NewZipEntry();
        e->storedName = CopyText(stored.c_str());
        e->externalName = CopyText((dir / stored).c_str());
        e->nameLength = static_cast<uint16_t>(stored.size());
        e->selected = selected;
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
        pztest::WriteFile(dir / "A/B/C.TXT", "moved");
        pztest::WriteFile(dir / "X/keep.txt", "not moved");
        pztest::WriteFile(dir / "X/moved.txt", "moved");
        runState.entryList = nullptr;
        runState.entryCount = 0;
        if (c.storeDirectories) {
            addEntry("A/", true);
            addEntry("A/B/", true);
            addEntry("X/", true);
        }
        addEntry("A/B/C.TXT", true);
        addEntry("X/moved.txt", false);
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
    ASSERT_EQ(chdir(saved), 0);
}
