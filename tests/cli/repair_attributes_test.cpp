// What a repair gives the entries it rebuilds from their local headers,
// which carry no attributes: Python's zipfile sees entries made by DOS with
// the DOS byte of a file or a folder and no mode above it, and unzip and
// bsdtar extract them with their own default modes, not with the damaged
// archive's mode.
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

TEST_P(RepairedAttributes, AreThoseOfAPlainFileOrFolder) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "src/run.sh", "#!/bin/sh\n");
    ASSERT_EQ(chmod((dir / "src/run.sh").c_str(), 0700), 0);
    pztest::WriteFile(dir / "src/sub/notes.txt", "notes\n");
    ASSERT_EQ(RunPzip(dir.path(), {"-rq", "old.zip", "src"}).exitCode, 0);
    // The directory is lost (a download cut short); the archive file itself
    // is private, a mode its entries must not take.
    std::string archive = dir / "old.zip";
    auto start = pztest::RunCommand("python3 -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).start_dir)' " +
                                    pztest::ShellQuote(archive));
    ASSERT_EQ(start.exitCode, 0) << start.output;
    ASSERT_EQ(truncate(archive.c_str(), std::stoll(start.output)), 0);
    ASSERT_EQ(chmod(archive.c_str(), 0640), 0);
    for (const char *fix : {"-F", "-FF"}) {
        SCOPED_TRACE(fix);
        pztest::WriteFile(dir / "damaged.zip", pztest::ReadFile(archive));
        ASSERT_EQ(chmod((dir / "damaged.zip").c_str(), 0640), 0);
        auto repaired = RunPzip(dir.path(), {fix, "-q", "damaged.zip"});
        ASSERT_EQ(repaired.exitCode, 0) << repaired.err;
        std::string fixedZip = dir / "damaged.zip";

        const char *script =
            "import sys, zipfile\n"
            "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
            "    print(i.filename, i.create_system, hex(i.external_attr))\n";
        auto listed = pztest::RunCommand("python3 -c " + pztest::ShellQuote(script) + " " + pztest::ShellQuote(fixedZip));
        EXPECT_EQ(listed.output,
                  "src/ 0 0x10\n"
                  "src/run.sh 0 0x20\n"
                  "src/sub/ 0 0x10\n"
                  "src/sub/notes.txt 0 0x20\n");

        std::string out = dir / (std::string("out-") + GetParam().name + fix);
        pztest::MakeDirs(out);
        auto extracted = pztest::RunCommand("cd " + pztest::ShellQuote(out) + " && umask 022 && " + GetParam().extract +
                                            " " + pztest::ShellQuote(fixedZip));
        ASSERT_EQ(extracted.exitCode, 0) << extracted.output;
        // Each extractor's own defaults for an entry without a mode: a
        // folder its owner can enter, a file its owner can write and others
        // can read, neither with the archive's 0640.
        for (const char *folder : {"src", "src/sub"}) {
            mode_t mode = ModeOf(out + "/" + folder);
            EXPECT_TRUE(S_ISDIR(mode)) << folder;
            EXPECT_EQ(mode & 0700, 0700u) << folder;
            EXPECT_NE(mode & 07777, 0640u) << folder;
        }
        for (const char *file : {"src/run.sh", "src/sub/notes.txt"}) {
            mode_t mode = ModeOf(out + "/" + file);
            EXPECT_TRUE(S_ISREG(mode)) << file;
            EXPECT_EQ(mode & 0644, 0644u) << file;
        }
        EXPECT_EQ(pztest::ReadFile(out + "/src/sub/notes.txt"), "notes\n");
        EXPECT_EQ(pztest::CheckWith7z(fixedZip), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Extractors, RepairedAttributes, ::testing::ValuesIn(extractors),
                         [](const ::testing::TestParamInfo<Extractor> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
