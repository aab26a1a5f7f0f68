// Names as the shell hands them over: files whose names hold wildcard
// characters or a ':', a file that cannot be read among others, and what the
// command prints when a run leaves no archive or a damaged one behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "cli_helpers.h"
#include "support/test_support.h"

using clitest::ReadArchiveInfo;
using clitest::RunPzip;
using clitest::SortedNames;

namespace {

// The word "-" alone is the standard input; a file named "-" that a folder's
// listing gives (a recursive scan of the current folder, a pattern) is that
// file, with its own bytes (it used to be stored with the standard input's).
TEST(ShellNames, AFileNamedDashFromAListingKeepsItsOwnBytes) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "-", "own bytes");
    pztest::WriteFile(dir / "a.txt", "a");
    const std::vector<std::vector<std::string>> runs = {{"-r", "out.zip", "."}, {"out.zip", "*"}, {"out.zip", "./-"}};
    for (const auto &args : runs) {
        std::remove((dir / "out.zip").c_str());
        auto run = RunPzip(dir.path(), args);
        ASSERT_EQ(run.exitCode, 0) << args.back() << ": " << run.err;
        clitest::ArchiveInfo info = ReadArchiveInfo(dir / "out.zip");
        ASSERT_NE(info.Find("-"), nullptr) << args.back();
        EXPECT_EQ(info.Find("-")->data, "own bytes") << args.back();
    }
    std::remove((dir / "out.zip").c_str());
    auto run = RunPzip(dir.path(), {"out.zip", "-"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    clitest::ArchiveInfo info = ReadArchiveInfo(dir / "out.zip");
    ASSERT_NE(info.Find("-"), nullptr);
    EXPECT_EQ(info.Find("-")->data, "") << "the standard input (empty here)";
}

// The shell has expanded the names already: each names exactly one file,
// even when it holds * ? [ and another file would match it as a pattern.
TEST(ShellNames, WildcardCharactersOfARealFileAreTakenLiterally) {
    pztest::TempDir dir;
    for (const char *name : {"star*.txt", "starfish.txt", "a[1].txt", "q?.txt", "qx.txt",
                             "10:30 notes.txt", "dir[x]/f"})
        pztest::WriteFile(dir / name, name);
    std::string archive = dir / "out.zip";
    auto run = RunPzip(dir.path(), {archive, "star*.txt", "a[1].txt", "q?.txt", "10:30 notes.txt"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(SortedNames(archive), (std::vector<std::string>{"10:30 notes.txt", "a[1].txt",
                                                              "q?.txt", "star*.txt"}));
    clitest::ArchiveInfo info = ReadArchiveInfo(archive);
    ASSERT_NE(info.Find("a[1].txt"), nullptr);
    EXPECT_EQ(info.Find("a[1].txt")->data, "a[1].txt");
    EXPECT_EQ(pztest::CheckWithPython(archive), "");

    // A folder of such a name, through -r.
    std::remove(archive.c_str());
    ASSERT_EQ(RunPzip(dir.path(), {"-r", archive, "dir[x]"}).exitCode, 0);
    EXPECT_EQ(SortedNames(archive), (std::vector<std::string>{"dir[x]/", "dir[x]/f"}));

    // A pattern that names no file is still matched by the library.
    std::remove(archive.c_str());
    ASSERT_EQ(RunPzip(dir.path(), {archive, "star*.txt", "q*.txt"}).exitCode, 0);
    EXPECT_EQ(SortedNames(archive), (std::vector<std::string>{"q?.txt", "qx.txt", "star*.txt"}));
}

// Names the library would misread are refused with the reason, not turned
// into a wrong entry or a bare "Invalid command arguments".
TEST(ShellNames, NamesTheLibraryWouldMisreadAreRefused) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "c:d/x", "x");
    pztest::WriteFile(dir / "a:b.txt", "b");
    pztest::WriteFile(dir / "dir[x]/f", "f");
    struct Case {
        std::string name, reason;
    } cases[] = {
        {"c:d/x", "pzip: cannot take 'c:d/x': a name whose second character is ':' is read as a DOS drive\n"},
        {"a:b.txt", "pzip: cannot take 'a:b.txt': a name whose second character is ':' is read as a DOS drive\n"},
        {"dir[x]/f", "pzip: cannot take 'dir[x]/f': * ? and [ are wildcards, and wildcards may stand "
                     "only in the last part of a name (take its folder with -r instead)\n"},
    };
    for (const Case &c : cases) {
        auto run = RunPzip(dir.path(), {"out.zip", c.name});
        EXPECT_EQ(run.exitCode, 16) << c.name;
        EXPECT_EQ(run.err, c.reason + "pzip: code 16: Invalid command arguments\n");
        EXPECT_FALSE(pztest::FileExists(dir / "out.zip"));
    }
}

// A file that cannot be opened is left out with its warning; the files
// after it still go in, and the status says not everything could be read.
TEST(ShellNames, UnreadableFileIsLeftOutAndTheRestGoesIn) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "locked.txt", "locked");
    pztest::WriteFile(dir / "after.txt", "after");
    chmod((dir / "locked.txt").c_str(), 0);
    std::string prefix;
    if (geteuid() == 0) {
        // root reads every file: run as nobody instead, in a folder it may use.
        if (pztest::RunCommand("command -v setpriv").exitCode != 0) GTEST_SKIP() << "no setpriv";
        chmod(dir.path().c_str(), 0777);
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    std::string line = "cd " + pztest::ShellQuote(dir.path()) + " && env -u ZIPOPT " + prefix +
                       pztest::ShellQuote(std::string(PZIP_BINARY_DIR) + "/pzip") +
                       " out.zip locked.txt after.txt 2>&1 >/dev/null";
    auto result = pztest::RunCommand(line);
    if (result.output.find("Permission denied") != std::string::npos)
        GTEST_SKIP() << "the temporary folder is closed to other users";
    EXPECT_EQ(result.exitCode, 18) << result.output;
    EXPECT_EQ(result.output,
              "pzip: Pelkorn warning: could not open for reading: locked.txt\n"
              "pzip: code 18: File not found or no read permission\n");
    EXPECT_EQ(ReadArchiveInfo(dir / "out.zip").Names(), std::vector<std::string>{"after.txt"});
}

// Freshening an archive that is not there succeeds without writing one:
// there is nothing to sum up, and no error about it.
TEST(RunOutcome, NoSummaryWhenNothingWasWritten) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "a.txt", "a");
    auto run = RunPzip(dir.path(), {"-f", "none.zip", "a.txt"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "pzip: Pelkorn warning: none.zip not found or empty\n");
    EXPECT_FALSE(pztest::FileExists(dir / "none.zip"));
}

TEST(RunOutcome, SummaryCountsWhatTheArchiveHolds) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "a.txt", std::string(1000, 'a'));
    pztest::WriteFile(dir / "b.txt", std::string(24, 'b'));
    ASSERT_EQ(RunPzip(dir.path(), {"out.zip", "a.txt", "b.txt"}).exitCode, 0);
    // Deleting reads nothing: the line counts what is left in the archive.
    auto run = RunPzip(dir.path(), {"-d", "out.zip", "b.txt"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "out.zip: 1 entry, 1000 bytes uncompressed, archive " +
                           std::to_string(pztest::ReadFile(dir / "out.zip").size()) + " bytes\n");
}

TEST(RunOutcome, DamagedArchivePointsToTheRepair) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "a.txt", std::string(3000, 'a') + "end\n");
    ASSERT_EQ(RunPzip(dir.path(), {"out.zip", "a.txt"}).exitCode, 0);
    std::string bytes = pztest::ReadFile(dir / "out.zip");
    pztest::WriteFile(dir / "out.zip", bytes.substr(0, bytes.size() - 30));
    auto run = RunPzip(dir.path(), {"out.zip", "a.txt"});
    EXPECT_TRUE(run.exitCode == 2 || run.exitCode == 3) << run.err;
    EXPECT_NE(run.err.find("pzip: the archive looks damaged: -F or -FF rebuilds it from its entries\n"
                           "pzip: code "),
              std::string::npos)
        << run.err;
    EXPECT_EQ(RunPzip(dir.path(), {"-q", "out.zip", "a.txt"}).err.find("looks damaged"),
              std::string::npos);
    ASSERT_EQ(RunPzip(dir.path(), {"-F", "out.zip"}).exitCode, 0);
    EXPECT_EQ(pztest::CheckWithUnzip(dir / "out.zip"), "");
}

}  // namespace
