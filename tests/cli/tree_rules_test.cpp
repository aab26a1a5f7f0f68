// What pzip takes from one Linux tree of dotfiles, links to files and
// folders, absolute, climbing and dangling targets and a hidden folder named
// in full, with and without -S and --symlinks: every warning, the code and
// every entry (its kind, mode and bytes), and the tree unzip, bsdtar and 7z
// extract from it (links as links).
#include <dirent.h>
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

std::string FromHex(const std::string &hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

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
