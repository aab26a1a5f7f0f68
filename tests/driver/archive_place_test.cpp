// Where the new archive goes and what it takes over: the old archive's owner
// and mode, a private temporary file while the run lasts, links followed and
// kept, an archive with several links overwritten only once its space is
// reserved, a temporary folder on another file system, and names that are no
// regular file refused before they are opened. A process killed in the
// middle leaves no temporary file; a grown archive cut off by a kill is
// recovered by a repair.
#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <functional>

#include "driver/pipeline_fixture.h"

namespace pipetest {
namespace {

struct stat StatOf(const std::string &path) {
    struct stat status = {};
    stat(path.c_str(), &status);
    return status;
}

class ArchivePlaceTest : public PipelineTest {
protected:
    // old.zip holds a.txt; big.bin is waiting to be added.
    void SetUp() override {
        PipelineTest::SetUp();
        Write("a.txt", "first entry\n", LocalTime(2020, 1, 1, 0, 0, 0));
        ZipCommand first = Command(PZIP_ADD, "old.zip", "a.txt");
        ASSERT_EQ(PZIP(&first), 0);
        oldBytes_ = pztest::ReadFile(dir_ / "old.zip");
        Write("big.bin", pztest::RandomBytes(300000, 4), LocalTime(2021, 1, 1, 0, 0, 0));
    }
    ZipCommand AddBig(const std::string &archive = "old.zip") { return Command(PZIP_ADD, archive, "big.bin"); }
    bool OldArchiveAsItWas(const std::string &path = "old.zip") {
        return pztest::ReadFile(dir_ / path) == oldBytes_;
    }
    std::string oldBytes_;
};

TEST_F(ArchivePlaceTest, UpdateKeepsOwnerAndModeOfTheOldArchive) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    ASSERT_EQ(chown("old.zip", 65534, 65534), 0);
    ASSERT_EQ(chmod("old.zip", 0600), 0);
    ZipCommand command = AddBig();
    ASSERT_EQ(PZIP(&command), 0);
    struct stat status = StatOf("old.zip");
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, 65534u);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(pztest::CheckWithPython(dir_ / "old.zip"), "");
}

TEST_F(ArchivePlaceTest, NewArchiveHasTheModeOfANewFile) {
    mode_t old = umask(027);
    ZipCommand command = AddBig("new.zip");
    int16_t code = PZIP(&command);
    umask(old);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(StatOf("new.zip").st_mode & 07777, 0640u);
}

// While the run reads big.bin, every file it has open in the archive's
// folder other than the old archive and the input is private to its owner.
struct OpenFileProbe {
    std::string folder;
    std::vector<mode_t> modes;
};

void ProbeOpenFiles(const char *, int32_t, void *userData) {
    OpenFileProbe *probe = static_cast<OpenFileProbe *>(userData);
    if (!probe->modes.empty()) return;
    DIR *fds = opendir("/proc/self/fd");
    while (dirent *item = readdir(fds)) {
        std::string link = std::string("/proc/self/fd/") + item->d_name;
        char target[4096];
        ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        std::string path(target, static_cast<size_t>(length));
        if (path.rfind(probe->folder + "/", 0) != 0) continue;
        if (path.find("big.bin") != std::string::npos || path.find("old.zip") != std::string::npos) continue;
        probe->modes.push_back(StatOf(link).st_mode & 07777);
    }
    closedir(fds);
}

TEST_F(ArchivePlaceTest, TemporaryArchiveIsPrivateWhileTheRunLasts) {
    ASSERT_EQ(chmod("old.zip", 0644), 0);
    OpenFileProbe probe;
    probe.folder = dir_.path();
    ZipCommand command = AddBig();
    command.lpMinorStatus = ProbeOpenFiles;
    command.lpMinorUserData = &probe;
    ASSERT_EQ(PZIP(&command), 0);
    ASSERT_EQ(probe.modes.size(), 1u);
    EXPECT_EQ(probe.modes[0], 0600u);
    EXPECT_EQ(StatOf("old.zip").st_mode & 07777, 0644u);
}

TEST_F(ArchivePlaceTest, KilledRunLeavesNoTemporaryFile) {
    pztest::PipedPzip run = pztest::StartPzipOnPipe({"-q", "old.zip", "-"}, pztest::RandomBytes(1 << 20, 3));
    kill(run.pid, SIGKILL);
    pztest::WaitForPipedPzip(run);
    EXPECT_TRUE(OldArchiveAsItWas());
    EXPECT_TRUE(TempFilesIn(dir_.path()).empty());
}

TEST_F(ArchivePlaceTest, SeveralLinksAllSeeTheNewArchive) {
    ASSERT_EQ(link("old.zip", "twin.zip"), 0);
    ZipCommand command = AddBig();
    ASSERT_EQ(PZIP(&command), 0);
    EXPECT_EQ(StatOf("old.zip").st_ino, StatOf("twin.zip").st_ino);
    EXPECT_EQ(StatOf("old.zip").st_nlink, 2u);
    ExpectArchive(dir_ / "twin.zip", {{"a.txt", "first entry\n"}, {"big.bin", pztest::RandomBytes(300000, 4)}});
    EXPECT_TRUE(TempFilesIn(dir_.path()).empty());
}

TEST_F(ArchivePlaceTest, SeveralLinksOnAFullDiskKeepTheOldArchive) {
    // A small file system of its own: room for the temporary archive, but
    // not for a second copy of it over the old archive.
    std::string small = dir_ / "small";
    pztest::MakeDirs(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=480k") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
    pztest::WriteFile(small + "/old.zip", oldBytes_);
    ASSERT_EQ(link((small + "/old.zip").c_str(), (small + "/twin.zip").c_str()), 0);
    pztest::MessageCatcher catcher;
    ZipCommand command = AddBig(small + "/old.zip");
    command.quietFlag = 0;
    int16_t code = PZIP(&command);
    bool sameFile = StatOf(small + "/old.zip").st_ino == StatOf(small + "/twin.zip").st_ino;
    bool untouched = pztest::ReadFile(small + "/twin.zip") == oldBytes_;
    bool noTemp = TempFilesIn(small).empty();
    umount(small.c_str());
    EXPECT_EQ(code, ERR_WRITE);
    EXPECT_TRUE(sameFile);
    EXPECT_TRUE(untouched);
    EXPECT_TRUE(noTemp);
    // With the file-size limit the temporary archive itself cannot be made.
    int limited = pztest::RunWithFileSizeLimit(AddBig(), oldBytes_.size() + 1000);
    EXPECT_TRUE(limited == ERR_WRITE || limited == ERR_TEMP_FILE) << limited;
    EXPECT_TRUE(OldArchiveAsItWas());
    EXPECT_TRUE(TempFilesIn(dir_.path()).empty());
}

TEST_F(ArchivePlaceTest, TemporaryFolderOnAnotherFileSystem) {
    std::string other = "/dev/shm";
    if (access(other.c_str(), W_OK) != 0 || StatOf(other).st_dev == StatOf(dir_.path()).st_dev)
        GTEST_SKIP() << "no second file system";
    pztest::TempDir scratch;  // under TMPDIR: the same file system as the archive
    std::string folder = other + "/pzip-b-" + std::to_string(getpid());
    pztest::MakeDirs(folder);
    ASSERT_EQ(chmod("old.zip", 0640), 0);
    ZipCommand command = AddBig();
    command.pathForTempFlag = 1;
    command.lpszTempPath = Keep(folder);
    ASSERT_EQ(PZIP(&command), 0);
    EXPECT_EQ(StatOf("old.zip").st_mode & 07777, 0640u);
    ExpectArchive(dir_ / "old.zip", {{"a.txt", "first entry\n"}, {"big.bin", pztest::RandomBytes(300000, 4)}});
    EXPECT_TRUE(TempFilesIn(dir_.path()).empty());
    EXPECT_TRUE(TempFilesIn(folder).empty());
    std::filesystem::remove_all(folder);
}

TEST_F(ArchivePlaceTest, LinkToTheArchiveStaysALink) {
    ASSERT_EQ(mkdir("real", 0755), 0);
    ASSERT_EQ(rename("old.zip", "real/target.zip"), 0);
    ASSERT_EQ(symlink("real/target.zip", "link.zip"), 0);
    for (bool grow : {false, true}) {
        SCOPED_TRACE(grow ? "grow" : "rewrite");
        ZipCommand command = AddBig("link.zip");
        command.growExistingFlag = grow;
        Write("big.bin", pztest::RandomBytes(1000, grow), LocalTime(2022, 1, 1, 0, 0, 0));
        ASSERT_EQ(PZIP(&command), 0);
        struct stat status;
        ASSERT_EQ(lstat("link.zip", &status), 0);
        EXPECT_TRUE(S_ISLNK(status.st_mode));
        ExpectArchive(dir_ / "real/target.zip", {{"a.txt", "first entry\n"}, {"big.bin", pztest::RandomBytes(1000, grow)}});
        EXPECT_TRUE(TempFilesIn(dir_ / "real").empty());
        EXPECT_TRUE(TempFilesIn(dir_.path()).empty());
    }
}

TEST_F(ArchivePlaceTest, DanglingLinkGetsItsTargetOnlyWhenTheRunSucceeds) {
    ASSERT_EQ(symlink("made.zip", "dangling.zip"), 0);
    ZipCommand failing = Command(PZIP_ADD, "dangling.zip", "no-such-file");
    EXPECT_EQ(PZIP(&failing), ERR_NOTHING_TO_DO);
    EXPECT_FALSE(pztest::FileExists(dir_ / "made.zip"));
    ZipCommand command = AddBig("dangling.zip");
    ASSERT_EQ(PZIP(&command), 0);
    struct stat status;
    ASSERT_EQ(lstat("dangling.zip", &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(pztest::CheckWithUnzip(dir_ / "made.zip"), "");
}

struct NameCase {
    const char *label;
    std::function<void(const std::string &)> make;
};

class RefusedNameTest : public PipelineTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(RefusedNameTest, IsRefusedBeforeItIsOpened) {
    std::string name = dir_ / "x.zip";
    GetParam().make(name);
    Write("a.txt", "text\n", LocalTime(2020, 1, 1, 0, 0, 0));
    pztest::MessageCatcher catcher;
    ZipCommand command = Command(PZIP_ADD, name, "a.txt");
    command.quietFlag = 0;
    EXPECT_EQ(PZIP(&command), ERR_ARGUMENTS);
    ASSERT_FALSE(catcher.texts.empty());
    EXPECT_NE(catcher.texts.back().find("is not a regular file"), std::string::npos) << catcher.texts.back();
    EXPECT_TRUE(TempFilesIn(dir_.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Names, RefusedNameTest,
    ::testing::Values(NameCase{"Directory", [](const std::string &name) { mkdir(name.c_str(), 0755); }},
                      NameCase{"Fifo", [](const std::string &name) { mkfifo(name.c_str(), 0644); }},
                      NameCase{"LinkToDevZero", [](const std::string &name) { symlink("/dev/zero", name.c_str()); }},
                      NameCase{"LinkToLinkToFifo",
                               [](const std::string &name) {
                                   mkfifo((name + ".fifo").c_str(), 0644);
                                   symlink((name + ".fifo").c_str(), (name + ".1").c_str());
                                   symlink((name + ".1").c_str(), name.c_str());
                               }},
                      NameCase{"LinkLoop", [](const std::string &name) { symlink(name.c_str(), name.c_str()); }},
                      NameCase{"Socket",
                               [](const std::string &name) {
                                   int handle = socket(AF_UNIX, SOCK_STREAM, 0);
                                   sockaddr_un address = {};
                                   address.sun_family = AF_UNIX;
                                   std::snprintf(address.sun_path, sizeof address.sun_path, "%s", name.c_str());
                                   bind(handle, reinterpret_cast<sockaddr *>(&address), sizeof address);
                                   close(handle);
                               }}),
    [](const ::testing::TestParamInfo<NameCase> &info) { return std::string(info.param.label); });

// Growing: a failure of any kind puts the archive back byte for byte; a kill
// leaves entries a repair takes back, every old one and each new one that
// was finished.
TEST_F(ArchivePlaceTest, GrowOnAFullDiskPutsTheArchiveBack) {
    for (rlim_t extra : {1, 100, 5000, 200000}) {
        SCOPED_TRACE("room for " + std::to_string(extra) + " more bytes");
        ZipCommand command = AddBig();
        command.growExistingFlag = 1;
        int code = pztest::RunWithFileSizeLimit(command, oldBytes_.size() + extra);
        EXPECT_EQ(code, ERR_WRITE);
        EXPECT_TRUE(OldArchiveAsItWas());
    }
}

class KilledGrowTest : public ArchivePlaceTest, public ::testing::WithParamInterface<int> {};

// In the child that is to be killed: once the archive on disk has reached
// the size where the kill is due, the run waits in its progress report for
// the signal, so that it cannot finish first however the machine is loaded.
const char *killedArchive = nullptr;
off_t killedPast = 0;

void WaitForTheKill(const char *, int32_t, void *) {
    struct stat status;
    if (stat(killedArchive, &status) == 0 && status.st_size >= killedPast)
        for (;;) pause();
}

TEST_P(KilledGrowTest, IsRecoveredByARepair) {
    int signalNumber = GetParam();
    std::vector<std::string> names;
    std::string items;
    for (int k = 0; k < 6; ++k) {
        names.push_back("n" + std::to_string(k) + ".bin");
        Write(names.back(), pztest::RandomBytes(400000, 10 + k), LocalTime(2021, 1, 1, 0, 0, 0));
        items += (k ? " " : "") + names.back();
    }
    std::string grown = pztest::ReadFile(dir_ / "old.zip");
    for (size_t stopAt : {200000u, 900000u, 1700000u}) {
        SCOPED_TRACE("killed past " + std::to_string(stopAt) + " bytes");
        pztest::WriteFile(dir_ / "old.zip", grown);
        ZipCommand command = Command(PZIP_ADD, "old.zip", items);
        command.growExistingFlag = 1;
        command.compFactor = 0;
        pid_t child = fork();
        if (child == 0) {
            // The file-size limit kills with SIGXFSZ when a write passes it;
            // the other signals come from the parent.
            std::string archive = dir_ / "old.zip";
            if (signalNumber == SIGXFSZ) {
                struct rlimit bound = {stopAt, stopAt};
                setrlimit(RLIMIT_FSIZE, &bound);
            } else {
                killedArchive = archive.c_str();
                killedPast = static_cast<off_t>(stopAt);
                command.lpMinorStatus = WaitForTheKill;
                PZIPSetThreads(1);
            }
            _exit(PZIP(&command));
        }
        if (signalNumber != SIGXFSZ) {
            bool ended = false;
            while (!ended && StatOf(dir_ / "old.zip").st_size < static_cast<off_t>(stopAt))
                ended = waitpid(child, nullptr, WNOHANG) == child || usleep(200) != 0;
            ASSERT_FALSE(ended) << "the run ended before it was killed";
            kill(child, signalNumber);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber);

        ZipCommand repair = Command(PZIP_ADD, "old.zip", "");
        repair.fixFlag = 1;
        ASSERT_EQ(PZIP(&repair), 0);
        std::vector<pztest::ReadEntry> read = pztest::ReadWithPython(dir_ / "old.zip");
        ASSERT_GE(read.size(), 1u);
        EXPECT_EQ(read[0].name, "a.txt");
        for (size_t k = 1; k < read.size(); ++k) {
            EXPECT_EQ(read[k].name, names[k - 1]);
            EXPECT_TRUE(read[k].data == pztest::RandomBytes(400000, 10 + static_cast<int>(k) - 1));
        }
        // Every entry whose bytes were all written before the kill is back
        // (each takes a little over 400000 bytes).
        EXPECT_GE(grown.size() + read.size() * 400100, stopAt);
        EXPECT_EQ(pztest::CheckWith7z(dir_ / "old.zip"), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledGrowTest, ::testing::Values(SIGKILL, SIGTERM, SIGXFSZ),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == SIGKILL   ? "Kill"
                                                : info.param == SIGTERM ? "Terminate"
                                                                        : "FileSizeLimit");
                         });

// pzip cancels a grow on SIGTERM: the archive is put back byte for byte.
TEST_F(ArchivePlaceTest, PzipGrowCancelledBySignalPutsTheArchiveBack) {
    pztest::PipedPzip run =
        pztest::StartPzipOnPipe({"-q", "-g", "-0", "old.zip", "-"}, pztest::RandomBytes(1 << 20, 8));
    kill(run.pid, SIGTERM);
    int status = pztest::WaitForPipedPzip(run);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), ERR_INTERRUPTED);
    EXPECT_TRUE(OldArchiveAsItWas());
}

}  // namespace
}  // namespace pipetest
