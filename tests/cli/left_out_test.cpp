// Files that a scan reaches and does not store: each gets one warning that
// names it and says why, what could not be read makes the status 18, and
// every other file of the tree is still in the archive. Run as an ordinary
// user, since root reads every file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "cli_helpers.h"
#include "support/test_support.h"

using clitest::ReadArchiveInfo;

namespace {

using Names = std::vector<std::string>;

// Makes the one thing of the row in the folder src, by its path; false
// when this machine cannot make it.
using Maker = std::function<bool(const std::string &src)>;

struct LeftOutCase {
    const char *name;
    Maker make;
    std::string warning;  // what follows "pzip: Pelkorn warning: left out, "
    int status;
    Names alsoStored;     // entries the row adds beside the usual tree
};

bool MakeSocket(const std::string &path) {
    int handle = socket(AF_UNIX, SOCK_STREAM, 0);
    if (handle < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::copy(path.begin(), path.end(), address.sun_path);
    bool made = bind(handle, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(handle);
    return made;
}

// A folder below src whose path is longer than the system takes, and one
// file in it.
std::string MakeDeepFolder(const std::string &src) {
    int handle = open(src.c_str(), O_RDONLY | O_DIRECTORY);
    std::string relative;
    while (handle >= 0 && relative.size() < 4200) {
        std::string part(200, 'd');
        mkdirat(handle, part.c_str(), 0755);
        int next = openat(handle, part.c_str(), O_RDONLY | O_DIRECTORY);
        close(handle);
        handle = next;
        relative += (relative.empty() ? "" : "/") + part;
    }
    if (handle >= 0) {
        close(openat(handle, "f", O_WRONLY | O_CREAT, 0644));
        close(handle);
    }
    return relative;
}

// The deepest folder whose path the system still takes, with its slash.
std::string ReachableDeepPath(const std::string &relative) {
    std::string path = "src/";
    size_t at = 0;
    while (at < relative.size()) {
        size_t end = relative.find('/', at);
        if (end == std::string::npos) end = relative.size();
        if (path.size() + (end - at) + 1 >= 4096) break;
        path += relative.substr(at, end - at) + "/";
        at = end + 1;
    }
    return path;
}

const LeftOutCase leftOutCases[] = {
    {"FileWithoutReadPermission",
     [](const std::string &src) {
         pztest::WriteFile(src + "/locked", "x");
         return chmod((src + "/locked").c_str(), 0) == 0;
     },
     "", 18, {}},
    {"FolderWithoutReadPermission",
     [](const std::string &src) {
         pztest::WriteFile(src + "/closed/inside", "x");
         return chmod((src + "/closed").c_str(), 0) == 0;
     },
     "cannot be read: src/closed/", 18, {"src/closed/"}},
    {"Fifo", [](const std::string &src) { return mkfifo((src + "/fifo").c_str(), 0644) == 0; },
     "not a regular file or folder: src/fifo", 0, {}},
    {"Socket", [](const std::string &src) { return MakeSocket(src + "/socket"); },
     "not a regular file or folder: src/socket", 0, {}},
    {"Device",
     [](const std::string &src) { return mknod((src + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
     "not a regular file or folder: src/null", 0, {}},
    {"DanglingLink", [](const std::string &src) { return symlink("nowhere", (src + "/dangling").c_str()) == 0; },
     "dangling link: src/dangling", 18, {}},
    {"LinkToItself", [](const std::string &src) { return symlink("self", (src + "/self").c_str()) == 0; },
     "link loop: src/self", 18, {}},
    {"LinkToTheFolderItIsIn", [](const std::string &src) { return symlink(".", (src + "/again").c_str()) == 0; },
     "link loop: src/again", 18, {}},
};

class LeftOut : public ::testing::TestWithParam<LeftOutCase> {};

TEST_P(LeftOut, IsWarnedAboutAndTheRestIsStored) {
    const LeftOutCase &c = GetParam();
    if (!clitest::CanRunUnprivileged()) GTEST_SKIP() << "root cannot drop its privileges here";
    pztest::TempDir dir;
    std::string src = dir / "src";
    pztest::WriteFile(src + "/keep.txt", "kept");
    pztest::WriteFile(src + "/sub/zz.txt", "kept too");
    if (!c.make(src)) GTEST_SKIP() << "cannot make it on this machine";
    for (const std::string &folder : {dir.path(), src}) chmod(folder.c_str(), 0777);

    auto run = clitest::RunPzipUnprivileged(dir.path(), {"-r", "out.zip", "src"});
    std::string warning = c.warning.empty() ? "pzip: Pelkorn warning: could not open for reading: src/locked\n"
                                            : "pzip: Pelkorn warning: left out, " + c.warning + "\n";
    std::string end = c.status == 18 ? "pzip: code 18: File not found or no read permission\n" : "";
    EXPECT_EQ(run.err, warning + end);
    EXPECT_EQ(run.exitCode, c.status);

    Names expected = {"src/", "src/keep.txt", "src/sub/", "src/sub/zz.txt"};
    expected.insert(expected.end(), c.alsoStored.begin(), c.alsoStored.end());
    std::sort(expected.begin(), expected.end());
    Names names = ReadArchiveInfo(dir / "out.zip").Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(pztest::CheckWithUnzip(dir / "out.zip"), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, LeftOut, ::testing::ValuesIn(leftOutCases),
                         [](const ::testing::TestParamInfo<LeftOutCase> &info) { return info.param.name; });

// A path past the system's limit cannot be examined: the folder where the
// scan meets it is named, and the rest of the tree goes in.
TEST(LeftOutByLength, FolderWhosePathIsTooLongIsNamed) {
    pztest::TempDir dir;
    std::string src = dir / "src";
    pztest::WriteFile(src + "/keep.txt", "kept");
    std::string deep = MakeDeepFolder(src);
    auto run = clitest::RunPzip(dir.path(), {"-rq", "out.zip", "src"});
    EXPECT_EQ(run.exitCode, 18) << run.err;
    Names names = ReadArchiveInfo(dir / "out.zip").Names();
    EXPECT_NE(std::find(names.begin(), names.end(), "src/keep.txt"), names.end());
    run = clitest::RunPzip(dir.path(), {"-r", "again.zip", "src"});
    std::string reached = ReachableDeepPath(deep);
    std::string start = "pzip: Pelkorn warning: left out, name too long: " + reached.substr(0, 40);
    EXPECT_EQ(run.err.substr(0, start.size()), start) << run.err.substr(0, 200);
    EXPECT_NE(run.err.find("pzip: code 18: "), std::string::npos);
    // Deeper than the system's path limit: removed the way rm walks it.
    pztest::RunCommand("rm -rf " + pztest::ShellQuote(src));
}

// A FIFO named by a word is never opened (that would wait for a writer),
// and an old entry of its name stays as it was.
TEST(LeftOutByName, FifoNamedOnTheCommandLineIsNotOpened) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "pipe", "old contents");
    pztest::WriteFile(dir / "a.txt", "a");
    auto made = clitest::RunPzip(dir.path(), {"-q", "out.zip", "pipe"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ASSERT_EQ(unlink((dir / "pipe").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
    auto run = clitest::RunPzip(dir.path(), {"out.zip", "pipe", "a.txt"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "pzip: Pelkorn warning: left out, not a regular file or folder: pipe\n");
    clitest::ArchiveInfo info = ReadArchiveInfo(dir / "out.zip");
    EXPECT_EQ(info.Names(), (Names{"pipe", "a.txt"}));
    ASSERT_NE(info.Find("pipe"), nullptr);
    EXPECT_EQ(info.Find("pipe")->data, "old contents");
}

// One file that cannot be opened no longer ends the adding: as an ordinary
// user a tree whose first file is unreadable still gives all the others.
TEST(LeftOutByLength, UnreadableFirstFileLeavesTheOthersIn) {
    if (!clitest::CanRunUnprivileged()) GTEST_SKIP() << "root cannot drop its privileges here";
    pztest::TempDir dir;
    std::string src = dir / "src";
    for (const char *name : {"a-first", "b", "c", "d/e"}) pztest::WriteFile(src + "/" + name, name);
    ASSERT_EQ(chmod((src + "/a-first").c_str(), 0), 0);
    for (const std::string &folder : {dir.path(), src}) chmod(folder.c_str(), 0777);
    auto run = clitest::RunPzipUnprivileged(dir.path(), {"-rq", "out.zip", "src"});
    EXPECT_EQ(run.exitCode, 18);
    clitest::ArchiveInfo info = ReadArchiveInfo(dir / "out.zip");
    EXPECT_EQ(info.Names(), (Names{"src/", "src/b", "src/c", "src/d/", "src/d/e"}));
    ASSERT_NE(info.Find("src/d/e"), nullptr);
    EXPECT_EQ(info.Find("src/d/e")->data, "d/e");
}

}  // namespace
