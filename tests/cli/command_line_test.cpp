// What pzip says about its own command line: help, version, the refusals of
// words it cannot take, and the exit status that goes with each.
#include <gtest/gtest.h>

#include "cli_helpers.h"
#include "support/test_support.h"

using clitest::RunPzip;

namespace {

TEST(CommandLine, HelpGoesToStandardOutputAndNamesEveryOption) {
    pztest::TempDir dir;
    auto run = RunPzip(dir.path(), {"--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    ASSERT_NE(run.out.find("usage: pzip"), std::string::npos);
    for (const char *option : {"-f", "-u", "-d", "-0", "-9", "-r", "-j", "-k", "-q", "-b DIR",
                               "-F", "-FF", "-$", "-m", "-g", "-l", "-z TEXT", "-t MMDDYY", "-o",
                               "-D", "-S", "-n SUFFIXES", "-i PATTERN", "-x PATTERN", "--log", "--threads N",
                               "--help", "--version", "--  "})
        EXPECT_NE(run.out.find(std::string(" ") + option), std::string::npos) << option;
    // Help wins over whatever else is on the line.
    EXPECT_EQ(RunPzip(dir.path(), {"-r", "--help", "x.zip"}).exitCode, 0);
    EXPECT_FALSE(pztest::FileExists(dir / "x.zip"));
    // -h alone is help too; inside other letters it is no option.
    auto shortHelp = RunPzip(dir.path(), {"-h"});
    EXPECT_EQ(shortHelp.exitCode, 0);
    EXPECT_EQ(shortHelp.out, run.out);
    EXPECT_EQ(RunPzip(dir.path(), {"-rh", "x.zip"}).exitCode, 16);
    // A file called -h is a name after "--".
    pztest::WriteFile(dir / "-h", "h");
    EXPECT_EQ(RunPzip(dir.path(), {"x.zip", "--", "-h"}).exitCode, 0);
}

TEST(CommandLine, VersionIsOneLine) {
    pztest::TempDir dir;
    auto run = RunPzip(dir.path(), {"--version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "pzip (Pelkorn ZIP) 1.0.0\n");
}

// Each refused line: the reason on the first line of standard error, then
// the usage, then the response line; exit 16; nothing written.
TEST(CommandLine, BadWordsGiveUsageOnStandardErrorAndSixteen) {
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{"-Q", "x.zip", "a"}, "pzip: no such option: -Q\n"},
        {{"-rQ", "x.zip", "a"}, "pzip: no such option: -Q\n"},
        {{"--frobnicate", "x.zip"}, "pzip: no such option: --frobnicate\n"},
        {{"x.zip", "a", "-b"}, "pzip: option -b needs a value\n"},
        {{"-z"}, "pzip: option -z needs a value\n"},
        {{"-f", "-u", "x.zip"}, "pzip: specify just one action (-d, -f or -u)\n"},
        {{"-fd", "x.zip"}, "pzip: specify just one action (-d, -f or -u)\n"},
        {{"x.zip", "a", "-i"}, "pzip: option -i needs at least one pattern\n"},
        {{"x.zip", "a", "-x", "-r"}, "pzip: option -x needs at least one pattern\n"},
        {{"x.zip", "a", "-x", "my *.txt"},
         "pzip: a pattern cannot hold a space (use ? for it): 'my *.txt'\n"},
        {{"-t", "1231999", "x.zip", "a"}, "pzip: option -t needs a date of six digits, MMDDYY\n"},
        {{"-t", "-12345", "x.zip", "a"}, "pzip: option -t needs a date of six digits, MMDDYY\n"},
        {{"-n", ".gz .zip", "x.zip", "a"},
         "pzip: the suffixes of -n are separated by ':', not by spaces\n"},
        {{"-n", "-r", "x.zip", "a"}, "pzip: a suffix list cannot begin with '-'\n"},
        {{"-b", "", "x.zip", "a"}, "pzip: option -b needs a directory\n"},
        {{"x.zip", "a", "--threads"}, "pzip: option --threads needs a count\n"},
        {{"--threads", "four", "x.zip", "a"}, "pzip: option --threads needs a count from 0 to 256, not 'four'\n"},
        {{"--threads", "-1", "x.zip", "a"}, "pzip: option --threads needs a count from 0 to 256, not '-1'\n"},
        {{"--threads", "", "x.zip", "a"}, "pzip: option --threads needs a count from 0 to 256, not ''\n"},
        {{"--threads", "257", "x.zip", "a"}, "pzip: option --threads needs a count from 0 to 256, not '257'\n"},
        {{"--threads", "99999999999", "x.zip", "a"},
         "pzip: option --threads needs a count from 0 to 256, not '99999999999'\n"},
    };
    pztest::TempDir dir;
    pztest::WriteFile(dir / "a", "a");
    for (const Case &c : cases) {
        auto run = RunPzip(dir.path(), c.args);
        SCOPED_TRACE(c.args[0] + " " + c.reason);
        EXPECT_EQ(run.exitCode, 16);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.substr(0, c.reason.size()), c.reason);
        // The usage line and a pointer to the help, not the whole help text
        // that would scroll the reason away.
        EXPECT_EQ(run.err.substr(c.reason.size()),
                  "usage: pzip [options] archive[.zip] [names...] [-i patterns...] [-x patterns...]\n"
                  "Try 'pzip --help' for more information.\n"
                  "pzip: code 16: Invalid command arguments\n");
        EXPECT_FALSE(pztest::FileExists(dir / "x.zip"));
    }
}

TEST(CommandLine, NoArchiveIsNothingToDo) {
    pztest::TempDir dir;
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"-r"}, {"--"}}) {
        auto run = RunPzip(dir.path(), args);
        EXPECT_EQ(run.exitCode, 12);
        EXPECT_NE(run.err.find("pzip: no archive named\nusage: pzip"), std::string::npos);
        EXPECT_NE(run.err.find("Try 'pzip --help'"), std::string::npos);
        EXPECT_EQ(run.err.substr(run.err.size() - 30), "pzip: code 12: Nothing to do!\n");
    }
}

TEST(CommandLine, ArchiveNeedsAName) {
    pztest::TempDir dir;
    auto run = RunPzip(dir.path(), {"", "a"});
    EXPECT_EQ(run.exitCode, 16);
    EXPECT_EQ(run.err.substr(0, 31), "pzip: the archive name is empty");
}

// A name that begins with "-" is a name wherever it points, never options:
// "-m/a.txt" goes in under that name and moves nothing.
TEST(CommandLine, DashedNameWithAFolderIsTakenWhole) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "-m/a.txt", "a");
    auto run = RunPzip(dir.path(), {"x.zip", "--", "-m/a.txt"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(pztest::FileExists(dir / "-m/a.txt"));
    std::vector<std::string> names;
    for (const auto &entry : pztest::ReadWithPython(dir / "x.zip")) names.push_back(entry.name);
    EXPECT_EQ(names, std::vector<std::string>{"-m/a.txt"});
}

TEST(CommandLine, ControlCharactersInWordsAreNotSentToTheTerminal) {
    pztest::TempDir dir;
    auto run = RunPzip(dir.path(), {"-\x1b[2J"});
    EXPECT_EQ(run.exitCode, 16);
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
    EXPECT_NE(run.err.find("no such option: -?"), std::string::npos);
}

}  // namespace
