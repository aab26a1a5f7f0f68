// The directories on the archive's path are made without moving the current
// directory.
#include <unistd.h>

#include <climits>

#include "api/entry_point.h"
#include "command_fixture.h"
#include "platform/fault.h"

namespace {

// Checks that MakeArchiveDirectories creates the folders leading to an archive, and that neither
// it nor a whole PZIP call moves the process to another directory. The direct tests pass absolute
// paths under a fresh temporary folder and look at the disk afterwards. The last test changes into
// that folder itself, so it must change back before anything can end it early.
std::string CurrentDirectory() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? buffer : "";
}

bool IsDirectory(const std::string &path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

TEST(ArchiveDirectories, CreatesMissingDirectoriesInPlace) {
    pztest::TempDir dir;
    std::string before = CurrentDirectory();
    // A modifiable string, because the function takes a writable buffer; the later comparison
    // shows that any edits made on the way are undone.
    std::string name = dir / "arc/new/deeper/x.zip";
    // Only the first level exists beforehand, so one call has to pass over an existing folder and
    // then create two nested ones.
    pztest::MakeDirs(dir / "arc");
    EXPECT_TRUE(MakeArchiveDirectories(name.data()));
    EXPECT_TRUE(IsDirectory(dir / "arc/new/deeper"));
    EXPECT_FALSE(pztest::FileExists(dir / "arc/new/deeper/x.zip"));
    EXPECT_EQ(name, dir / "arc/new/deeper/x.zip");  // handed back unchanged
    EXPECT_EQ(CurrentDirectory(), before);
}

TEST(ArchiveDirectories, RepeatedSeparatorsAndNoDirectoryPart) {
    pztest::TempDir dir;
    std::string name = dir / "a//b/x.zip";
    EXPECT_TRUE(MakeArchiveDirectories(name.data()));
    EXPECT_TRUE(IsDirectory(dir / "a/b"));
    // With no separator there is nothing to create, and that counts as success.
    std::string bare = "x.zip";
    EXPECT_TRUE(MakeArchiveDirectories(bare.data()));
}

TEST(ArchiveDirectories, FailsWhereAFileStandsOrCreationFails) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "file", "x");
    // A regular file stands where a parent folder is needed, so nothing can be created below it.
    std::string name = dir / "file/sub/x.zip";
    EXPECT_FALSE(MakeArchiveDirectories(name.data()));
    std::string fresh = dir / "fresh/x.zip";
    ArmFault(1, 0);  // the directory creation
    EXPECT_FALSE(MakeArchiveDirectories(fresh.data()));
    DisarmFault();
    EXPECT_FALSE(IsDirectory(dir / "fresh"));
}

// Through the entry point: a relative name with both separators, resolved
// against the directory the host is in, which stays where it was.
TEST(ArchiveDirectories, RelativeArchiveNameKeepsTheCurrentDirectory) {
    pztest::TempDir dir;
    pztest::MessageCatcher catcher;
    std::string before = CurrentDirectory();
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    ZipCommand command = MakeRecord("SUB\\INNER/X.ZIP");
    command.quietFlag = 1;
    // The result is ignored: only the directories and the current folder matter here.
    PZIP(&command);
    std::string after = CurrentDirectory();
    // Goes back before the expectations, so a failure cannot leave later tests inside a folder
    // that is about to be deleted.
    ASSERT_EQ(chdir(before.c_str()), 0);
    char resolved[PATH_MAX];
    // getcwd reports a path with symbolic links resolved, so the temporary path is resolved too
    // before the two are compared.
    ASSERT_NE(realpath(dir.path().c_str(), resolved), nullptr);
    EXPECT_EQ(after, std::string(resolved));
    EXPECT_TRUE(IsDirectory(dir / "SUB/INNER"));
    // This nested folder would appear if the relative name were applied a second time from inside
    // the folder it had just created.
    EXPECT_FALSE(IsDirectory(dir / "SUB/INNER/SUB"));
}
