// Names from a list (--names-from, --null): every name another program lists
// is stored as itself, whatever characters it holds; how the list is split;
// what is refused. And the name the standard input's entry gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_helpers.h"
#include "support/test_support.h"

using clitest::ReadArchiveInfo;
using clitest::RunPzip;
using clitest::SortedNames;

namespace {

// pzip run by the shell in directory: the words of line follow the command.
pztest::CommandResult RunShell(const std::string &directory, const std::string &line) {
    std::string command = "cd ";
    command += pztest::ShellQuote(directory);
    command += " && export PZIP=";
    command += pztest::ShellQuote(std::string(PZIP_BINARY_DIR) + "/pzip");
    command += " && unset ZIPOPT && ";
    command += line;
    return pztest::RunCommand(command);
}

// Names a shell or a wildcard would read more into: spaces, a line end,
// leading dashes, wildcard characters in the last part and in a folder, a
// backslash, a colon where a drive would stand.
const std::vector<std::string> awkwardNames = {
    "a b.txt", "new\nline", "-rf", "--", "*.txt", "q?.c", "[ab].c", "a.c", "b.c",
    "d*r/x", "[x]/y?", "back\\slash", "c:colon", " lead space",
};

void MakeAwkwardTree(const pztest::TempDir &dir) {
    for (const std::string &name : awkwardNames) {
        size_t slash = name.rfind('/');
        if (slash != std::string::npos) pztest::MakeDirs(dir / ("t/" + name.substr(0, slash)));
        pztest::WriteFile(dir / ("t/" + name), "data of " + name);
    }
}

}  // namespace

TEST(NamesFrom, FindPrint0StoresEveryNameAsItself) {
    pztest::TempDir dir;
    MakeAwkwardTree(dir);
    pztest::CommandResult run = RunShell(dir / "t", "find . -type f -print0 | $PZIP -q --names-from - --null ../out.zip");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "");
    clitest::ArchiveInfo info = ReadArchiveInfo(dir / "out.zip");
    std::vector<std::string> expected = awkwardNames;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SortedNames(dir / "out.zip"), expected);
    for (const std::string &name : awkwardNames) {
        const clitest::EntryInfo *entry = info.Find(name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_EQ(entry->data, "data of " + name);
    }
    EXPECT_EQ(pztest::CheckWithUnzip(dir / "out.zip"), "");

    // Deleting by the same kind of list takes exactly the entries named:
    // "[ab].c" and "*.txt" are names here, not the patterns that would take
    // a.c, b.c and a b.txt too.
    pztest::WriteFile(dir / "gone", std::string("[ab].c\0*.txt\0d*r/x\0", 19));
    run = RunShell(dir / "t", "$PZIP -q -d --null --names-from ../gone ../out.zip");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [](const std::string &n) { return n == "[ab].c" || n == "*.txt" || n == "d*r/x"; }),
                   expected.end());
    EXPECT_EQ(SortedNames(dir / "out.zip"), expected);
}

// How a list is split: at line ends (a CR before one is no part of the
// name) or at zero bytes; empty names are skipped; the last name needs no
// end of its own; command-line names come first.
TEST(NamesFrom, ListsAreSplitAtLineEndsOrZeroBytes) {
    struct Case {
        const char *label;
        std::string list;
        bool null;
        std::vector<std::string> expected;
    } cases[] = {
        {"lines", "a.c\nb.c\n", false, {"a.c", "b.c"}},
        {"crlf", "a.c\r\nb.c\r\n", false, {"a.c", "b.c"}},
        {"empty lines", "\n\na.c\n\n\n", false, {"a.c"}},
        {"no last end", "a.c\nq?.c", false, {"a.c", "q?.c"}},
        {"null", std::string("a.c\0b.c\0", 8), true, {"a.c", "b.c"}},
        {"null, cr kept", std::string("a.c\0cr\r\0\0", 9), true, {"a.c", "cr\r"}},
        {"null, no last end", std::string("a b.txt\0b.c", 11), true, {"a b.txt", "b.c"}},
    };
    for (const Case &c : cases) {
        pztest::TempDir dir;
        for (const char *name : {"a.c", "b.c", "q?.c", "a b.txt", "cr\r", "extra"}) pztest::WriteFile(dir / name, name);
        pztest::WriteFile(dir / "list", c.list);
        std::vector<std::string> args = {"-q", "--names-from", "list", "out.zip", "extra"};
        if (c.null) args.insert(args.begin(), "--null");
        auto run = RunPzip(dir.path(), args);
        ASSERT_EQ(run.exitCode, 0) << c.label << ": " << run.err;
        std::vector<std::string> names = ReadArchiveInfo(dir / "out.zip").Names();
        std::vector<std::string> expected = {"extra"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(names, expected) << c.label;
    }
}

TEST(NamesFrom, RefusedListsSayWhy) {
    struct Case {
        const char *label;
        std::vector<std::string> args;
        std::string input;  // shell words whose output is the standard input
        int code;
        std::string message;
    } cases[] = {
        {"missing list", {"--names-from", "nowhere", "out.zip"}, "", 11,
         "pzip: cannot read the names list 'nowhere': No such file or directory"},
        {"a folder for a list", {"--names-from", ".", "out.zip"}, "", 11, "pzip: cannot read the names list '.'"},
        {"stdin for names and entry", {"--names-from", "-", "out.zip", "-"}, "echo a.c", 16,
         "pzip: the standard input cannot give both the names (--names-from -) and the entry '-'"},
        {"entry in the stdin list", {"--names-from", "-", "out.zip"}, "printf 'a.c\\n-\\n'", 16,
         "the entry '-'"},
        {"zero byte in lines", {"--names-from", "-", "out.zip"}, "printf 'a.c\\0b.c\\n'", 16,
         "holds a zero byte: a list made with -print0 needs --null"},
        {"null alone", {"--null", "out.zip", "a.c"}, "", 16, "pzip: option --null goes with --names-from"},
        {"no file named", {"out.zip", "--names-from"}, "", 16, "option --names-from needs a file"},
    };
    for (const Case &c : cases) {
        pztest::TempDir dir;
        pztest::WriteFile(dir / "a.c", "a");
        std::string line = c.input;
        if (!line.empty()) line += " | ";
        line += "$PZIP";
        for (const std::string &arg : c.args) {
            line += ' ';
            line += pztest::ShellQuote(arg);
        }
        pztest::CommandResult run = RunShell(dir.path(), line);
        EXPECT_EQ(run.exitCode, c.code) << c.label << ": " << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.label << ": " << run.output;
        EXPECT_FALSE(pztest::FileExists(dir / "out.zip")) << c.label;
    }
}

// The standard input's entry takes the name of --stdin-name, cleaned as a
// file's name is; a name that cleans to nothing, or to a folder, is refused.
TEST(StdinName, NamesTheStandardInputsEntryCleanedAsAFileName) {
    struct Case {
        std::vector<std::string> options;
        std::string stored;  // "" when refused
    } cases[] = {
        {{"--stdin-name", "data.bin"}, "data.bin"},
        {{"--stdin-name", "/abs/x"}, "abs/x"},
        {{"--stdin-name", "../up/x"}, "up/x"},
        {{"--stdin-name", "a/./../b"}, "b"},
        {{"-j", "--stdin-name", "d/x"}, "x"},
        {{}, "-"},
        {{"--stdin-name", ".."}, ""},
        {{"--stdin-name", "d/"}, ""},
        {{"--stdin-name", "/"}, ""},
    };
    for (const Case &c : cases) {
        pztest::TempDir dir;
        pztest::WriteFile(dir / "input", "piped data");
        std::string line = "$PZIP -q";
        for (const std::string &word : c.options) {
            line += ' ';
            line += pztest::ShellQuote(word);
        }
        line += " out.zip - <input";
        pztest::CommandResult run = RunShell(dir.path(), line);
        std::string label = c.options.empty() ? "none" : c.options.back();
        if (c.stored.empty()) {
            EXPECT_EQ(run.exitCode, 16) << label;
            EXPECT_FALSE(pztest::FileExists(dir / "out.zip")) << label;
            continue;
        }
        ASSERT_EQ(run.exitCode, 0) << label << ": " << run.output;
        clitest::ArchiveInfo info = ReadArchiveInfo(dir / "out.zip");
        ASSERT_EQ(info.Names(), std::vector<std::string>{c.stored}) << label;
        EXPECT_EQ(info.entries[0].data, "piped data") << label;
    }
    // The refusal says why.
    pztest::TempDir dir;
    pztest::CommandResult run = RunShell(dir.path(), "$PZIP --stdin-name .. out.zip - </dev/null");
    EXPECT_NE(run.output.find("stdin-name gives no name for a file"), std::string::npos) << run.output;
}
