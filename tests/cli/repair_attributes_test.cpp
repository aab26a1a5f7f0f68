// What a repair gives the entries it rebuilds from their local headers,
// which carry no attributes. Where the old directory still stands behind
// them, each entry keeps its record's attributes, and unzip and bsdtar give
// back its mode; where it is lost, Python's zipfile sees entries made by DOS
// with the DOS byte of a file or a folder and no mode above it, and the
// extractors give them their own default modes, not the damaged archive's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cli_helpers.h"
#include "support/test_support.h"

using clitest::RunPzip;

namespace {

struct Extractor {
    const char *name;
    const char *extract;  // shell words run in the output folder, archive appended
};

const Extractor extractors[] = {{"unzip", "unzip -q"}, {"bsdtar", "bsdtar -xf"}};

class RepairedAttributes : public ::testing::TestWithParam<Extractor> {};

mode_t ModeOf(const std::string &path) {
    struct stat status;
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode;
}

// The archive file is private, a mode its entries must not take.
std::string MakeOldArchive(const pztest::TempDir &dir) {
    pztest::WriteFile(dir / "src/run.sh", "#!/bin/sh\n");
    EXPECT_EQ(chmod((dir / "src/run.sh").c_str(), 0700), 0);
    pztest::WriteFile(dir / "src/sub/notes.txt", "notes\n");
    EXPECT_EQ(chmod((dir / "src/sub/notes.txt").c_str(), 0644), 0);
    EXPECT_EQ(chmod((dir / "src").c_str(), 0755), 0);
    EXPECT_EQ(chmod((dir / "src/sub").c_str(), 0755), 0);
    EXPECT_EQ(RunPzip(dir.path(), {"-rq", "old.zip", "src"}).exitCode, 0);
    std::string archive = dir / "old.zip";
    EXPECT_EQ(chmod(archive.c_str(), 0640), 0);
    return archive;
}

uint64_t DirectoryStart(const std::string &archive) {
    auto start = pztest::RunCommand("python3 -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).start_dir)' " +
                                    pztest::ShellQuote(archive));
    EXPECT_EQ(start.exitCode, 0) << start.output;
    return start.exitCode == 0 ? std::stoull(start.output) : 0;
}

struct Damage {
    const char *what;
    bool directoryStands;
    const char *stub = "";  // put in front, the offsets left counting from the first record
};

TEST_P(RepairedAttributes, AreTheRecordsOrThoseOfAPlainFileOrFolder) {
    pztest::TempDir dir;
    std::string archive = MakeOldArchive(dir);
    const std::string original = pztest::ReadFile(archive);
    uint64_t directory = DirectoryStart(archive);
    ASSERT_GT(directory, 0u);
    // Cut inside the end record (the directory stands), or at the start of
    // the directory (a download cut short).
    for (Damage damage : {Damage{"end record cut", true}, Damage{"directory lost", false},
                          Damage{"stub in front, end record cut", true, "MZ stub\n"}}) {
        for (const char *fix : {"-F", "-FF"}) {
            SCOPED_TRACE(std::string(damage.what) + ", " + fix);
            std::string damaged =
                damage.stub + original.substr(0, damage.directoryStands ? original.size() - 10 : directory);
            pztest::WriteFile(archive, damaged);
            ASSERT_EQ(chmod(archive.c_str(), 0640), 0);
            auto repaired = RunPzip(dir.path(), {fix, "-q", "old.zip"});
            ASSERT_EQ(repaired.exitCode, 0) << repaired.err;

            const char *script =
                "import sys, zipfile\n"
                "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                "    print(i.filename, i.create_system, hex(i.external_attr))\n";
            auto listed = pztest::RunCommand("python3 -c " + pztest::ShellQuote(script) + " " + pztest::ShellQuote(archive));
            EXPECT_EQ(listed.output, damage.directoryStands ? "src/ 3 0x41ed0010\n"
                                                              "src/run.sh 3 0x81c00020\n"
                                                              "src/sub/ 3 0x41ed0010\n"
                                                              "src/sub/notes.txt 3 0x81a40020\n"
                                                            : "src/ 0 0x10\n"
                                                              "src/run.sh 0 0x20\n"
                                                              "src/sub/ 0 0x10\n"
                                                              "src/sub/notes.txt 0 0x20\n");

            std::string out = dir / (std::string("out-") + (damage.directoryStands ? "stands" : "lost") + (*damage.stub ? "-stub" : "") + fix);
            pztest::MakeDirs(out);
            auto extracted = pztest::RunCommand("cd " + pztest::ShellQuote(out) + " && umask 022 && " +
                                                GetParam().extract + " " + pztest::ShellQuote(archive));
            ASSERT_EQ(extracted.exitCode, 0) << extracted.output;
            // The modes kept, or each extractor's own defaults for an entry
            // without one: a folder its owner can enter, a file its owner can
            // write and others can read; never the archive's 0640.
            for (const char *folder : {"src", "src/sub"}) {
                mode_t mode = ModeOf(out + "/" + folder);
                EXPECT_TRUE(S_ISDIR(mode)) << folder;
                EXPECT_EQ(mode & 0700, 0700u) << folder;
                EXPECT_NE(mode & 07777, 0640u) << folder;
            }
            mode_t scriptMode = ModeOf(out + "/src/run.sh");
            EXPECT_TRUE(S_ISREG(scriptMode));
            if (damage.directoryStands) EXPECT_EQ(scriptMode & 07777, 0700u);
            else EXPECT_EQ(scriptMode & 0644, 0644u);
            mode_t notes = ModeOf(out + "/src/sub/notes.txt");
            EXPECT_TRUE(S_ISREG(notes));
            EXPECT_EQ(notes & 0644, 0644u);
            EXPECT_EQ(pztest::ReadFile(out + "/src/sub/notes.txt"), "notes\n");
            EXPECT_EQ(pztest::CheckWith7z(archive), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Extractors, RepairedAttributes, ::testing::ValuesIn(extractors),
                         [](const ::testing::TestParamInfo<Extractor> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
