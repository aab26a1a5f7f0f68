// What pzip takes from one Linux tree of dotfiles, links to files and
// folders, absolute, climbing and dangling targets and a hidden folder named
// in full, with and without -S and --symlinks: every warning, the code and
// every entry (its kind, mode and bytes), and the tree unzip, bsdtar and 7z
// extract from it (links as links).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli_helpers.h"
#include "support/test_support.h"

using clitest::RunPzip;
using clitest::FromHex;

namespace {

// One entry, or one node of an extracted tree: 'd' a folder, 'f' a file
// (bytes: its data), 'l' a link (bytes: its target).
struct Node {
    char kind;
    std::string bytes;
    bool operator==(const Node &) const = default;
};
using Nodes = std::map<std::string, Node>;  // by entry name, or by path below the output

void PrintTo(const Node &node, std::ostream *out) { *out << node.kind << " '" << node.bytes << "'"; }

// Every entry as Python reads it; a failure when an entry is not made by
// Unix with a mode of one of the three kinds, or a link is not stored.
Nodes ReadEntries(const std::string &zipPath) {
    std::string script =
        "import sys, zipfile\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
        "    data = zipfile.ZipFile(sys.argv[1]).read(i)\n"
        "    print(i.filename.encode().hex(), i.create_system, oct(i.external_attr >> 16), i.compress_type,\n"
        "          data.hex() or '-')\n";
    auto result = pztest::RunCommand("python3 -c " + pztest::ShellQuote(script) + " " + pztest::ShellQuote(zipPath));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    Nodes nodes;
    std::istringstream lines(result.output);
    std::string name, mode, data;
    int system = 0, method = 0;
    while (lines >> name >> system >> mode >> method >> data) {
        name = FromHex(name);
        data = data == "-" ? "" : FromHex(data);
        EXPECT_EQ(system, 3) << name;
        unsigned bits = static_cast<unsigned>(std::stoul(mode.substr(2), nullptr, 8));
        char kind = S_ISDIR(bits) ? 'd' : S_ISREG(bits) ? 'f' : S_ISLNK(bits) ? 'l' : '?';
        if (kind == 'l') {
            EXPECT_EQ(bits, static_cast<unsigned>(S_IFLNK | 0777)) << name;
            EXPECT_EQ(method, 0) << name << ": a link's target is stored";
        }
        nodes[name] = Node{kind, data};
    }
    return nodes;
}

void ReadTreeInto(const std::string &root, const std::string &relative, Nodes &nodes) {
    DIR *dir = opendir((root + "/" + relative).c_str());
    ASSERT_NE(dir, nullptr) << relative;
    while (struct dirent *item = readdir(dir)) {
        std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        std::string path = relative.empty() ? name : relative + "/" + name;
        std::string full = root + "/" + path;
        struct stat status;
        ASSERT_EQ(lstat(full.c_str(), &status), 0) << path;
        if (S_ISLNK(status.st_mode)) {
            char target[4096];
            ssize_t length = readlink(full.c_str(), target, sizeof target);
            nodes[path] = Node{'l', std::string(target, length > 0 ? static_cast<size_t>(length) : 0)};
        } else if (S_ISDIR(status.st_mode)) {
            nodes[path] = Node{'d', ""};
            ReadTreeInto(root, path, nodes);
        } else {
            nodes[path] = Node{'f', pztest::ReadFile(full)};
        }
    }
    closedir(dir);
}

struct Row {
    const char *name;
    std::vector<std::string> options;
    int code;
    std::vector<std::string> warnings;  // what follows "pzip: Pelkorn warning: ", "@" for the test's folder
    Nodes entries;                      // "@" in a link's target for the test's folder
};

const std::string SECRET = "secret\n", INDEX = "index\n", GUIDE = "guide\n", INI = "ini\n";

const Nodes followedEntries = {
    {"site/", {'d', ""}},
    {"site/abs", {'f', SECRET}},
    {"site/docs/", {'d', ""}},
    {"site/docs/climb", {'f', SECRET}},
    {"site/docs/guide.txt", {'f', GUIDE}},
    {"site/docs/up", {'f', INDEX}},
    {"site/docs-link/", {'d', ""}},
    {"site/docs-link/climb", {'f', SECRET}},
    {"site/docs-link/guide.txt", {'f', GUIDE}},
    {"site/docs-link/up", {'f', INDEX}},
    {"site/index.html", {'f', INDEX}},
    {"site/link.html", {'f', INDEX}},
    {".config/", {'d', ""}},
    {".config/app.ini", {'f', INI}},
};

const Nodes keptEntries = {
    {"site/", {'d', ""}},
    {"site/abs", {'l', "@/outside/secret.txt"}},
    {"site/docs/", {'d', ""}},
    {"site/docs/climb", {'l', "../../outside/secret.txt"}},
    {"site/docs/guide.txt", {'f', GUIDE}},
    {"site/docs/up", {'l', "../index.html"}},
    {"site/docs-link", {'l', "docs"}},
    {"site/gone", {'l', "missing"}},
    {"site/index.html", {'f', INDEX}},
    {"site/link.html", {'l', "index.html"}},
    {".config/", {'d', ""}},
    {".config/app.ini", {'f', INI}},
};

Nodes With(Nodes nodes, const Nodes &more) {
    nodes.insert(more.begin(), more.end());
    return nodes;
}

const Nodes hiddenEntries = {
    {"site/.htaccess", {'f', "deny\n"}},
    {"site/.well-known/", {'d', ""}},
    {"site/.well-known/acme", {'f', "token\n"}},
    {"site/docs/.draft", {'f', "draft\n"}},
    {".config/.cache/", {'d', ""}},
    {".config/.cache/blob", {'f', "cache\n"}},
};

const std::vector<std::string> followedWarnings = {
    "followed a link that leads out of the tree: site/abs -> @/outside/secret.txt",
    "followed a link that leads out of the tree: site/docs/climb -> ../../outside/secret.txt",
    "followed a link that leads out of the tree: site/docs-link/climb -> ../../outside/secret.txt",
    "left out, dangling link: site/gone",
};

std::vector<std::string> Plus(std::vector<std::string> lines, const std::string &more) {
    lines.push_back(more);
    return lines;
}

const Row rows[] = {
    {"LinksFollowedHiddenLeftOut", {}, 18,
     Plus(followedWarnings,
          "5 hidden names left out (-S takes hidden names): site/.htaccess, site/.well-known, site/docs/.draft, ..."),
     followedEntries},
    {"LinksFollowedHiddenTaken", {"-S"}, 18, followedWarnings,
     With(With(followedEntries, hiddenEntries), {{"site/docs-link/.draft", {'f', "draft\n"}}})},
    {"LinksKeptHiddenLeftOut", {"--symlinks"}, 0,
     {"4 hidden names left out (-S takes hidden names): site/.htaccess, site/.well-known, site/docs/.draft, ..."},
     keptEntries},
    {"LinksKeptHiddenTaken", {"--symlinks", "-S"}, 0, {}, With(keptEntries, hiddenEntries)},
};

std::string Placed(std::string text, const std::string &folder) {
    size_t at = text.find('@');
    if (at != std::string::npos) text.replace(at, 1, folder);
    return text;
}

struct Reader {
    const char *name;
    const char *extract;           // shell words run in the output folder, the archive appended
    bool absoluteUnderOutput;      // puts an absolute target below the output folder
};

// 7z restores a link whose target leaves the folder only with -snld.
const Reader readers[] = {
    {"unzip", "unzip -q", false},
    {"bsdtar", "bsdtar -xf", false},
    {"7z", "7z x -bd -y -snld", true},
};

class TreeRules : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        folder_ = dir_.path();
        pztest::WriteFile(folder_ + "/outside/secret.txt", SECRET);
        pztest::WriteFile(folder_ + "/site/index.html", INDEX);
        pztest::WriteFile(folder_ + "/site/.htaccess", "deny\n");
        pztest::WriteFile(folder_ + "/site/.well-known/acme", "token\n");
        pztest::WriteFile(folder_ + "/site/docs/guide.txt", GUIDE);
        pztest::WriteFile(folder_ + "/site/docs/.draft", "draft\n");
        pztest::WriteFile(folder_ + "/.config/app.ini", INI);
        pztest::WriteFile(folder_ + "/.config/.cache/blob", "cache\n");
        const std::pair<std::string, std::string> links[] = {
            {"site/docs/climb", "../../outside/secret.txt"},
            {"site/docs/up", "../index.html"},
            {"site/docs-link", "docs"},
            {"site/link.html", "index.html"},
            {"site/abs", folder_ + "/outside/secret.txt"},
            {"site/gone", "missing"},
        };
        for (const auto &[path, target] : links) ASSERT_EQ(symlink(target.c_str(), (folder_ + "/" + path).c_str()), 0);
    }

    pztest::TempDir dir_;
    std::string folder_;
};

TEST_P(TreeRules, WarningsCodeEntriesAndExtractedTrees) {
    const Row &row = GetParam();
    std::vector<std::string> args = row.options;
    for (const char *word : {"-r", "out.zip", "site", ".config"}) args.push_back(word);
    auto run = RunPzip(folder_, args);
    std::string expectedErr;
    for (const std::string &line : row.warnings) expectedErr += "pzip: Pelkorn warning: " + Placed(line, folder_) + "\n";
    if (row.code == 18) expectedErr += "pzip: code 18: File not found or no read permission\n";
    EXPECT_EQ(run.err, expectedErr);
    EXPECT_EQ(run.exitCode, row.code);

    Nodes expected;
    for (const auto &[name, node] : row.entries) expected[name] = Node{node.kind, Placed(node.bytes, folder_)};
    EXPECT_EQ(ReadEntries(folder_ + "/out.zip"), expected);

    for (const Reader &reader : readers) {
        std::string out = folder_ + "/x-" + reader.name;
        pztest::MakeDirs(out);
        auto result = pztest::RunCommand("cd " + pztest::ShellQuote(out) + " && " + reader.extract + " " +
                                         pztest::ShellQuote(folder_ + "/out.zip") + " 2>&1");
        EXPECT_EQ(result.exitCode, 0) << reader.name << ": " << result.output;
        Nodes tree;
        ReadTreeInto(out, "", tree);
        Nodes wanted;
        for (const auto &[entryName, entryNode] : expected) {
            std::string name = entryName;
            Node node = entryNode;
            if (name.back() == '/') name.pop_back();
            if (node.kind == 'l' && node.bytes[0] == '/' && reader.absoluteUnderOutput) node.bytes = out + node.bytes;
            wanted[name] = node;
        }
        EXPECT_EQ(tree, wanted) << reader.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, TreeRules, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

}  // namespace

namespace {

std::string Warning(const std::string &text) { return "pzip: Pelkorn warning: " + text + "\n"; }

// A hidden name given in full is taken, file or folder; a pattern still
// passes hidden names by, and says so.
TEST(HiddenNames, NamedInFullAreTakenPatternsSayWhatTheyLeaveOut) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / ".bashrc", "rc");
    pztest::WriteFile(dir / ".vim/vimrc", "vim");
    pztest::WriteFile(dir / "notes.txt", "n");
    auto run = RunPzip(dir.path(), {"cfg.zip", ".bashrc", ".vim"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, Warning("only the folder's own entry is stored (-r takes what is in it): .vim/"));
    EXPECT_EQ(clitest::ReadArchiveInfo(dir / "cfg.zip").Names(), (std::vector<std::string>{".bashrc", ".vim/"}));

    run = RunPzip(dir.path(), {"all.zip", "*.*"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, Warning("2 hidden names left out (-S takes hidden names): .bashrc, .vim"));
    EXPECT_EQ(clitest::ReadArchiveInfo(dir / "all.zip").Names(), (std::vector<std::string>{"cfg.zip", "notes.txt"}));
    // Quiet runs say nothing.
    run = RunPzip(dir.path(), {"-q", "quiet.zip", "*.*"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
}

// A folder named without -r gives its own entry, and one warning for the
// run names the folders; with -D it gives nothing, and the warning says so.
TEST(FoldersWithoutRecursion, OneWarningNamesThem) {
    pztest::TempDir dir;
    for (const char *name : {"a/1", "b/2", "c/3", "d/4", "file"}) pztest::WriteFile(dir / name, name);
    auto run = RunPzip(dir.path(), {"one.zip", "a", "file"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, Warning("only the folder's own entry is stored (-r takes what is in it): a/"));
    run = RunPzip(dir.path(), {"four.zip", "a", "b", "c", "d"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, Warning("4 folders stored as their own entries only (-r takes what is in them): a/, b/, c/, ..."));
    EXPECT_EQ(clitest::ReadArchiveInfo(dir / "four.zip").Names(), (std::vector<std::string>{"a/", "b/", "c/", "d/"}));
    run = RunPzip(dir.path(), {"-D", "none.zip", "a", "file"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, Warning("nothing of the folder is stored without -r (-r takes what is in it): a/"));
    run = RunPzip(dir.path(), {"-r", "all.zip", "a"});
    EXPECT_EQ(run.err, "");
}

void SetOwnTime(const std::string &path, time_t when) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The entries' times as Python reads them, by name.
std::map<std::string, std::string> EntryTimes(const std::string &zipPath) {
    auto result = pztest::RunCommand(
        "python3 -c 'import sys, zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, "
        "\"%04d%02d%02d%02d%02d%02d\" % i.date_time)' " +
        pztest::ShellQuote(zipPath));
    std::map<std::string, std::string> times;
    std::istringstream lines(result.output);
    std::string name, time;
    while (lines >> name >> time) times[name] = time;
    return times;
}

// Update with links kept as links goes by the link's own time: a target
// that changed leaves the link's entry alone, a link made anew replaces it.
// Without the setting the target's time counts, as for any followed link.
TEST(LinksKept, UpdateComparesTheLinksOwnTime) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "t/target", "old");
    ASSERT_EQ(symlink("target", (dir / "t/link").c_str()), 0);
    const time_t early = pztest::LocalTime(2020, 1, 1, 12, 0, 0), late = pztest::LocalTime(2024, 1, 1, 12, 0, 0);
    SetOwnTime(dir / "t/target", early);
    SetOwnTime(dir / "t/link", early);
    for (const char *archive : {"kept.zip", "followed.zip"}) {
        std::vector<std::string> args = {"-rq", archive, "t"};
        if (std::string(archive) == "kept.zip") args.insert(args.begin(), "--symlinks");
        ASSERT_EQ(RunPzip(dir.path(), args, {"TZ=UTC0"}).exitCode, 0);
    }
    pztest::WriteFile(dir / "t/target", "new");
    SetOwnTime(dir / "t/target", late);
    for (const char *archive : {"kept.zip", "followed.zip"}) {
        std::vector<std::string> args = {"-urq", archive, "t"};
        if (std::string(archive) == "kept.zip") args.insert(args.begin(), "--symlinks");
        ASSERT_EQ(RunPzip(dir.path(), args, {"TZ=UTC0"}).exitCode, 0);
    }
    EXPECT_EQ(EntryTimes(dir / "kept.zip")["t/link"], "20200101120000") << "the link did not change";
    EXPECT_EQ(EntryTimes(dir / "followed.zip")["t/link"], "20240101120000") << "its target did";
    ASSERT_NE(clitest::ReadArchiveInfo(dir / "followed.zip").Find("t/link"), nullptr);
    EXPECT_EQ(clitest::ReadArchiveInfo(dir / "followed.zip").Find("t/link")->data, "new");

    ASSERT_EQ(unlink((dir / "t/link").c_str()), 0);
    ASSERT_EQ(symlink("elsewhere", (dir / "t/link").c_str()), 0);
    SetOwnTime(dir / "t/link", late);
    ASSERT_EQ(RunPzip(dir.path(), {"--symlinks", "-urq", "kept.zip", "t"}, {"TZ=UTC0"}).exitCode, 0);
    EXPECT_EQ(EntryTimes(dir / "kept.zip")["t/link"], "20240101120000");
    EXPECT_EQ(clitest::ReadArchiveInfo(dir / "kept.zip").Find("t/link")->data, "elsewhere");
    EXPECT_EQ(pztest::CheckWithUnzip(dir / "kept.zip"), "");
}

// Moving a link kept as a link removes the link alone: the file or the
// folder it leads to stays, whole.
TEST(LinksKept, MoveRemovesTheLinkNeverItsTarget) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "data/file", "f");
    pztest::WriteFile(dir / "data/sub/inner", "i");
    pztest::MakeDirs(dir / "m");
    ASSERT_EQ(symlink("../data/file", (dir / "m/to-file").c_str()), 0);
    ASSERT_EQ(symlink("../data/sub", (dir / "m/to-folder").c_str()), 0);
    auto run = RunPzip(dir.path(), {"--symlinks", "-mrq", "out.zip", "m"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(pztest::FileExists(dir / "m"));
    EXPECT_EQ(pztest::ReadFile(dir / "data/file"), "f");
    EXPECT_EQ(pztest::ReadFile(dir / "data/sub/inner"), "i");
    EXPECT_EQ(ReadEntries(dir / "out.zip"), (Nodes{{"m/", {'d', ""}},
                                                   {"m/to-file", {'l', "../data/file"}},
                                                   {"m/to-folder", {'l', "../data/sub"}}}));
}

// A link named on the command line is kept as a link too; with a trailing
// slash the name is what it leads to. With -k (the DOS form) links are
// followed.
TEST(LinksKept, NamedLinksAndTheTrailingSlash) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "lib/libx.so.1", "elf");
    ASSERT_EQ(symlink("libx.so.1", (dir / "lib/libx.so").c_str()), 0);
    ASSERT_EQ(symlink("lib", (dir / "current").c_str()), 0);
    auto run = RunPzip(dir.path(), {"--symlinks", "-q", "named.zip", "lib/libx.so", "current"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadEntries(dir / "named.zip"),
              (Nodes{{"lib/libx.so", {'l', "libx.so.1"}}, {"current", {'l', "lib"}}}));
    run = RunPzip(dir.path(), {"--symlinks", "-rq", "slash.zip", "current/"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadEntries(dir / "slash.zip"), (Nodes{{"current/", {'d', ""}},
                                                     {"current/libx.so", {'l', "libx.so.1"}},
                                                     {"current/libx.so.1", {'f', "elf"}}}));
    run = RunPzip(dir.path(), {"--symlinks", "-kq", "dos.zip", "lib/libx.so"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(clitest::ReadArchiveInfo(dir / "dos.zip").entries.size(), 1u);
    EXPECT_EQ(clitest::ReadArchiveInfo(dir / "dos.zip").entries[0].data, "elf");
}

// Shell patterns through pzip: names, -i, -x and -d under both rule sets.
struct PatternRun {
    const char *name;
    std::vector<std::string> args;  // after the archive; "--unix-patterns" added for the shell column
    std::vector<std::string> dos, shell;  // the entries, in the archive's order
};

const PatternRun patternRuns[] = {
    {"StarAsAName", {"*"}, {"README", "readme", "src/"}, {"Makefile.in", "README", "a.b.c", "readme", "src/"}},
    {"CaseInAName", {"read*"}, {"README", "readme"}, {"readme"}},
    {"Include", {"-r", ".", "-i", "*.in", "*.C"}, {"Makefile.in", "a.b.c", "src/Y.C", "src/x.c"},
     {"Makefile.in", "src/Y.C"}},
    {"Exclude", {"-r", "src", "-x", "*.c"}, {"src/"}, {"src/", "src/Y.C"}},
};

TEST(UnixPatterns, NamesIncludesAndExcludesUnderBothRules) {
    pztest::TempDir dir;
    for (const char *name : {"Makefile.in", "README", "readme", "a.b.c", "src/x.c", "src/Y.C"})
        pztest::WriteFile(dir / ("tree/" + std::string(name)), name);
    for (const PatternRun &row : patternRuns) {
        for (bool shell : {false, true}) {
            std::string archive = std::string(row.name) + (shell ? "-shell.zip" : "-dos.zip");
            std::vector<std::string> args = {"-q", "../" + archive};
            if (shell) args.insert(args.begin(), "--unix-patterns");
            args.insert(args.end(), row.args.begin(), row.args.end());
            auto run = RunPzip(dir.path() + "/tree", args);
            EXPECT_EQ(run.exitCode, 0) << row.name << " " << shell << ": " << run.err;
            EXPECT_EQ(clitest::ReadArchiveInfo(dir / archive).Names(), shell ? row.shell : row.dos)
                << row.name << (shell ? " (shell)" : " (DOS)");
        }
    }
}

TEST(UnixPatterns, DeleteTakesTheShellRules) {
    pztest::TempDir dir;
    for (const char *name : {"a.TXT", "b.txt", "c"}) pztest::WriteFile(dir / name, name);
    for (bool shell : {false, true}) {
        std::string archive = shell ? "shell.zip" : "dos.zip";
        ASSERT_EQ(RunPzip(dir.path(), {"-q", archive, "a.TXT", "b.txt", "c"}).exitCode, 0);
        std::vector<std::string> args = {"-dq", archive, "*.txt"};
        if (shell) args.insert(args.begin(), "--unix-patterns");
        EXPECT_EQ(RunPzip(dir.path(), args).exitCode, 0);
        EXPECT_EQ(clitest::ReadArchiveInfo(dir / archive).Names(),
                  shell ? (std::vector<std::string>{"a.TXT", "c"}) : (std::vector<std::string>{"c"}));
    }
    // The shell's "*" takes names with a dot.
    ASSERT_EQ(RunPzip(dir.path(), {"--unix-patterns", "-dq", "shell.zip", "*"}).exitCode, 0);
    EXPECT_TRUE(clitest::ReadArchiveInfo(dir / "shell.zip").Names().empty());
}

TEST(UnixPatterns, HelpSaysWhichRulesHold) {
    auto run = RunPzip(".", {"--help"});
    EXPECT_NE(run.out.find("Patterns (names, -i, -x, -d) follow the DOS rules unless --unix-patterns"),
              std::string::npos);
}

}  // namespace

namespace {

// A folder named with the "/" a shell's completion adds is that folder:
// it was "name not matched" and 12.
TEST(TrailingSlash, FolderNamedWithItsSlashIsTaken) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "site/a/b", "b");
    auto run = RunPzip(dir.path(), {"-rq", "out.zip", "site/"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(clitest::ReadArchiveInfo(dir / "out.zip").Names(),
              (std::vector<std::string>{"site/", "site/a/", "site/a/b"}));
    run = RunPzip(dir.path(), {"-q", "again.zip", "site//"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(clitest::ReadArchiveInfo(dir / "again.zip").Names(), (std::vector<std::string>{"site/"}));
    EXPECT_EQ(pztest::CheckWithUnzip(dir / "out.zip"), "");
}

}  // namespace

namespace {

// Moving a tree whose followed link leads to another folder takes that
// folder's files into the archive and removes the link, never the files
// it leads to (before, they were removed through the link), also for a link
// named on the command line.
TEST(LinksFollowed, MoveRemovesTheLinkNeverWhatItLeadsTo) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "important/a", "a");
    pztest::WriteFile(dir / "important/deep/d", "d");
    pztest::MakeDirs(dir / "important/empty");
    pztest::WriteFile(dir / "site/s", "s");
    ASSERT_EQ(symlink("../important", (dir / "site/ext").c_str()), 0);
    ASSERT_EQ(symlink("important", (dir / "top").c_str()), 0);
    auto run = RunPzip(dir.path(), {"-mr", "site.zip", "site"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, Warning("followed a link that leads out of the tree: site/ext -> ../important"));
    EXPECT_EQ(clitest::ReadArchiveInfo(dir / "site.zip").Names(),
              (std::vector<std::string>{"site/", "site/ext/", "site/ext/a", "site/ext/deep/", "site/ext/deep/d",
                                        "site/ext/empty/", "site/s"}));
    EXPECT_FALSE(pztest::FileExists(dir / "site"));
    run = RunPzip(dir.path(), {"-mrq", "top.zip", "top"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    struct stat status;
    EXPECT_NE(lstat((dir / "top").c_str(), &status), 0) << "the link named is removed";
    EXPECT_EQ(pztest::ReadFile(dir / "important/a"), "a");
    EXPECT_EQ(pztest::ReadFile(dir / "important/deep/d"), "d");
    EXPECT_TRUE(pztest::FileExists(dir / "important/empty"));
    EXPECT_EQ(pztest::CheckWithUnzip(dir / "top.zip"), "");
}

}  // namespace

namespace {

// "../" keeps the rule of "..": with -r and -m it fails the run, since it
// would move the folder the command runs in.
TEST(TrailingSlash, ParentWithItsSlashIsStillRefusedWhileMoving) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "work/a", "a");
    auto run = RunPzip(dir.path() + "/work", {"-mrq", "out.zip", "../"});
    EXPECT_EQ(run.exitCode, 16) << run.err;
    EXPECT_EQ(pztest::ReadFile(dir / "work/a"), "a");
    run = RunPzip(dir.path() + "/work", {"-rq", "../out.zip", "./"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(clitest::ReadArchiveInfo(dir / "out.zip").Names(), (std::vector<std::string>{"a"}));
}

}  // namespace
