// What pzip makes of a Linux tree: unzip, bsdtar and 7z extract it again
// with its names, contents, modes and times, in another time zone than the
// one it was made in, and Python's zipfile reads every name.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "cli_helpers.h"
#include "support/test_support.h"

using clitest::RunPzip;
using clitest::Hex;

namespace {

// Time zones without daylight saving, fourteen hours apart.
const char *const CREATION_ZONE = "JST-9";
const char *const EXTRACTION_ZONE = "EST5";

struct Node {
    bool folder;
    mode_t mode;  // permission bits
    time_t mtime;
    std::string data;
    bool operator==(const Node &) const = default;
};
using Tree = std::map<std::string, Node>;  // by path below the root

void ReadTreeInto(const std::string &root, const std::string &relative, Tree &tree) {
    DIR *dir = opendir((root + "/" + relative).c_str());
    ASSERT_NE(dir, nullptr) << relative;
    while (struct dirent *item = readdir(dir)) {
        std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        std::string path = relative.empty() ? name : relative + "/" + name;
        struct stat status;
        ASSERT_EQ(lstat((root + "/" + path).c_str(), &status), 0) << path;
        bool folder = S_ISDIR(status.st_mode);
        Node node{folder, status.st_mode & 07777, status.st_mtime, folder ? "" : pztest::ReadFile(root + "/" + path)};
        tree[path] = node;
        if (folder) ReadTreeInto(root, path, tree);
    }
    closedir(dir);
}

Tree ReadTree(const std::string &root) {
    Tree tree;
    ReadTreeInto(root, "", tree);
    return tree;
}

time_t UtcTime(int year, int month, int day, int hour, int minute, int second) {
    pztest::TimeZone utc("UTC0");
    return pztest::LocalTime(year, month, day, hour, minute, second);
}

void SetTime(const std::string &path, time_t when) {
    struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

// The instant a reader gives for a file time that only the DOS date-time
// carries: the wall clock of the creation zone, rounded up to an even second
// and held at the last DOS time, read as a wall clock of the extraction zone.
time_t ThroughDosTime(time_t when) {
    struct tm wall;
    {
        pztest::TimeZone zone(CREATION_ZONE);
        when += when & 1;
        localtime_r(&when, &wall);
    }
    if (wall.tm_year + 1900 > 2107) {
        wall.tm_year = 2107 - 1900;
        wall.tm_mon = 11;
        wall.tm_mday = 31;
        wall.tm_hour = 23;
        wall.tm_min = 59;
        wall.tm_sec = 58;
    }
    wall.tm_isdst = 0;
    pztest::TimeZone zone(EXTRACTION_ZONE);
    return mktime(&wall);
}

// The extended timestamp holds the seconds since 1970 in four bytes.
bool TimeFitsExtraField(time_t when) { return when >= 0 && when <= 0xFFFFFFFFLL; }

struct Reader {
    const char *name;
    const char *extract;  // shell words, run in the output folder, archive appended
    bool folderOwnerAccess;  // gives every folder its owner's read, write and search bits
    bool dosDatesPast2100;  // reads DOS dates past 2100 right
};

const Reader readers[] = {
    {"unzip", "unzip -q", false, false},  // puts them one day late
    {"bsdtar", "bsdtar -xf", false, true},
    {"7z", "7z x -bd -y", true, true},
};

void PrintTo(const Reader &reader, std::ostream *out) { *out << reader.name; }

class LinuxTree : public ::testing::TestWithParam<Reader> {
protected:
    void SetUp() override {
        std::string top = dir_ / "src";
        struct Entry {
            std::string path;
            mode_t mode;
            time_t mtime;
        };
        const time_t usual = UtcTime(2024, 3, 10, 10, 0, 0);
        const std::vector<Entry> files = {
            {"Makefile", 0644, usual},
            {"makefile.in", 0644, usual},
            {"a.txt", 0600, usual},
            {"A.txt", 0644, usual},
            {"caf\xC3\xA9.txt", 0644, usual},
            {"\xE6\x97\xA5\xE6\x9C\xAC.txt", 0644, usual},
            {"caf\xE9.latin1", 0644, usual},
            {"back\\slash", 0644, usual},
            {"back/slash", 0644, usual},
            {"run.sh", 0755, usual},
            {"secret", 0700, usual},
            {"read-only.txt", 0444, usual},
            {"SubDir/Notes.TXT", 0600, usual},
            {"d700/inside", 0644, usual},
            {"y1979", 0644, UtcTime(1979, 6, 1, 12, 0, 1)},
            {"y2038", 0644, UtcTime(2038, 6, 1, 12, 0, 0)},
            {"y2107", 0644, UtcTime(2107, 6, 1, 12, 0, 0)},
            {"y2200", 0644, UtcTime(2200, 1, 1, 12, 0, 0)},
        };
        for (const Entry &f : files) {
            pztest::WriteFile(top + "/" + f.path, "contents of " + f.path + "\n");
            ASSERT_EQ(chmod((top + "/" + f.path).c_str(), f.mode), 0);
            SetTime(top + "/" + f.path, f.mtime);
        }
        // Folders last, so that what is made in them leaves their times.
        const std::vector<Entry> folders = {
            {"SubDir", 0755, usual}, {"d700", 0700, usual}, {"empty", 0755, UtcTime(2001, 2, 3, 4, 5, 6)},
            {"d644", 0644, usual},   {"d600", 0600, usual}, {"d444", 0444, usual},
        };
        for (const Entry &f : folders) {
            pztest::MakeDirs(top + "/" + f.path);
            SetTime(top + "/" + f.path, f.mtime);
            ASSERT_EQ(chmod((top + "/" + f.path).c_str(), f.mode), 0);
        }
        source_ = ReadTree(top);
        SetTime(top, usual);
        auto run = RunPzip(dir_.path(), {"-rq", "out.zip", "src"}, {std::string("TZ=") + CREATION_ZONE});
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }

    pztest::TempDir dir_;
    Tree source_;
};

TEST_P(LinuxTree, ExtractsToTheSameTreeInAnotherTimeZone) {
    const Reader &reader = GetParam();
    std::string out = dir_ / reader.name;
    pztest::MakeDirs(out);
    auto result = pztest::RunCommand("cd " + pztest::ShellQuote(out) + " && TZ=" + EXTRACTION_ZONE + " " +
                                     reader.extract + " " + pztest::ShellQuote(dir_ / "out.zip") + " 2>&1");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    Tree extracted = ReadTree(out + "/src");

    Tree expected = source_;
    for (auto &[path, node] : expected) {
        if (reader.folderOwnerAccess && node.folder) node.mode |= S_IRWXU;
        if (TimeFitsExtraField(node.mtime)) continue;
        if (reader.dosDatesPast2100)
            node.mtime = ThroughDosTime(node.mtime);
        else
            extracted[path].mtime = node.mtime;  // not compared
    }
    for (const auto &[path, node] : expected) {
        auto found = extracted.find(path);
        if (found == extracted.end()) {
            ADD_FAILURE() << path << " is missing";
            continue;
        }
        EXPECT_EQ(found->second.data, node.data) << path;
        EXPECT_EQ(found->second.folder, node.folder) << path;
        EXPECT_EQ(found->second.mode, node.mode) << std::oct << path << " mode " << found->second.mode;
        EXPECT_EQ(found->second.mtime, node.mtime) << path << " is off by " << found->second.mtime - node.mtime;
    }
    EXPECT_EQ(extracted.size(), expected.size());
}

INSTANTIATE_TEST_SUITE_P(Readers, LinuxTree, ::testing::ValuesIn(readers),
                         [](const ::testing::TestParamInfo<Reader> &info) { return std::string(info.param.name); });

bool IsValidUtf8(const std::string &text) {
    std::string script = "import sys\ntry:\n    sys.stdin.buffer.read().decode('utf-8')\nexcept ValueError:\n"
                         "    sys.exit(1)\n";
    return pztest::RunCommand("printf %s " + pztest::ShellQuote(text) + " | python3 -c " + pztest::ShellQuote(script))
               .exitCode == 0;
}

// Python reads a name as UTF-8 when the entry says so and as code page 437
// otherwise; either way it must come back to the file system's bytes, and
// every UTF-8 name with letters past ASCII must say so.
TEST_F(LinuxTree, PythonReadsEveryNameAndEntriesSayTheyComeFromUnix) {
    std::string script =
        "import sys, zipfile\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
        "    utf8 = bool(i.flag_bits & 0x800)\n"
        "    raw = i.filename.encode('utf-8' if utf8 else 'cp437')\n"
        "    print(raw.hex(), int(utf8), i.create_system, i.create_version, oct(i.external_attr >> 16),\n"
        "          i.external_attr & 0xFF)\n";
    auto result = pztest::RunCommand("python3 -c " + pztest::ShellQuote(script) + " " +
                                     pztest::ShellQuote(dir_ / "out.zip"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::map<std::string, std::string> lines;  // by name
    size_t at = 0;
    while (at < result.output.size()) {
        size_t end = result.output.find('\n', at);
        std::string line = result.output.substr(at, end - at);
        at = end + 1;
        std::string hex = line.substr(0, line.find(' '));
        std::string name;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) name += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        lines[name] = line.substr(hex.size() + 1);
    }
    struct stat top;
    ASSERT_EQ(stat((dir_ / "src").c_str(), &top), 0);
    Tree named;  // by stored name
    named["src/"] = Node{true, top.st_mode & 07777, 0, ""};
    for (const auto &[path, node] : source_) named["src/" + path + (node.folder ? "/" : "")] = node;
    for (const auto &[name, node] : named) {
        auto found = lines.find(name);
        if (found == lines.end()) {
            ADD_FAILURE() << name << " is not read";
            continue;
        }
        bool high = false;
        for (char c : name) high = high || static_cast<unsigned char>(c) >= 0x80;
        char expected[64];
        int dosByte = (node.folder ? 0x10 : 0x20) | ((node.mode & 0222) == 0 ? 1 : 0);
        std::snprintf(expected, sizeof expected, "%d 3 20 0o%o %d", high && IsValidUtf8(name) ? 1 : 0,
                      (node.folder ? 040000 : 0100000) | static_cast<unsigned>(node.mode), dosByte);
        EXPECT_EQ(found->second, expected) << name;
    }
    EXPECT_EQ(lines.size(), named.size());
}

// The central headers of an archive as Python reads them: name (hex),
// flags, system, version made by, external attributes, extra length.
std::vector<std::string> CentralFields(const std::string &zipPath) {
    std::string script =
        "import sys, zipfile\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
        "    print(i.orig_filename.encode('cp437' if not i.flag_bits & 0x800 else 'utf-8').hex(), i.flag_bits,\n"
        "          i.create_system, i.create_version, hex(i.external_attr), len(i.extra))\n";
    auto result = pztest::RunCommand("python3 -c " + pztest::ShellQuote(script) + " " + pztest::ShellQuote(zipPath));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < result.output.size()) {
        size_t end = result.output.find('\n', at);
        lines.push_back(result.output.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// -k keeps the DOS form: 8.3 names in upper case, made by DOS, the
// attribute byte alone, no UTF-8 flag and no extra field.
TEST(DosForm, DosNamesGiveTheDesignedEntries) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "Src/Long_File_Name.text", "a");
    pztest::WriteFile(dir / "Src/caf\xC3\xA9.txt", "b");
    pztest::WriteFile(dir / "Src/ro", "c");
    ASSERT_EQ(chmod((dir / "Src/ro").c_str(), 0444), 0);
    auto run = RunPzip(dir.path(), {"-rkq", "out.zip", "Src"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // In the order of the names on disk.
    EXPECT_EQ(CentralFields(dir / "out.zip"),
              (std::vector<std::string>{Hex("SRC/") + " 0 0 20 0x10 0", Hex("SRC/LONG_FIL.TEX") + " 0 0 20 0x20 0",
                                        Hex("SRC/CAF\xC3\xA9.TXT") + " 0 0 20 0x20 0", Hex("SRC/RO") + " 0 0 20 0x21 0"}));
    EXPECT_EQ(pztest::CheckWithUnzip(dir / "out.zip"), "");
}

// The whole st_mode goes into the attributes: set-user-ID, set-group-ID and
// sticky bits too. (Extractors decide whether to give them back: unzip only
// with -K, bsdtar when run by root or with -p.)
TEST(ModeBits, SetIdAndStickyBitsAreStored) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "t/setuid", "a");
    pztest::WriteFile(dir / "t/setgid", "b");
    pztest::MakeDirs(dir / "t/sticky");
    ASSERT_EQ(chmod((dir / "t/setuid").c_str(), 04755), 0);
    ASSERT_EQ(chmod((dir / "t/setgid").c_str(), 02750), 0);
    ASSERT_EQ(chmod((dir / "t/sticky").c_str(), 01777), 0);
    ASSERT_EQ(chmod((dir / "t").c_str(), 0755), 0);
    auto run = RunPzip(dir.path(), {"-rq", "out.zip", "t"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(CentralFields(dir / "out.zip"),
              (std::vector<std::string>{Hex("t/") + " 0 3 20 0x41ed0010 9", Hex("t/setgid") + " 0 3 20 0x85e80020 9",
                                        Hex("t/setuid") + " 0 3 20 0x89ed0020 9",
                                        Hex("t/sticky/") + " 0 3 20 0x43ff0010 9"}));
    EXPECT_EQ(pztest::CheckWithUnzip(dir / "out.zip"), "");
}

// An entry made with its extended timestamp and replaced with -k takes the
// new file's time: readers prefer the old stamp to the DOS time, so it must
// not stay behind.
TEST(DosForm, ReplacedEntryGivesTheNewFilesTime) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "A.TXT", "old");
    SetTime(dir / "A.TXT", UtcTime(2001, 1, 1, 0, 0, 0));
    auto run = RunPzip(dir.path(), {"-q", "out.zip", "A.TXT"}, {"TZ=UTC0"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    pztest::WriteFile(dir / "A.TXT", "new");
    const time_t later = UtcTime(2020, 6, 1, 12, 0, 0);
    SetTime(dir / "A.TXT", later);
    run = RunPzip(dir.path(), {"-kuq", "out.zip", "A.TXT"}, {"TZ=UTC0"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string out = dir / "x";
    pztest::MakeDirs(out);
    auto result = pztest::RunCommand("cd " + pztest::ShellQuote(out) + " && TZ=UTC0 unzip -q " +
                                     pztest::ShellQuote(dir / "out.zip") + " 2>&1");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(pztest::ReadFile(out + "/A.TXT"), "new");
    struct stat status;
    ASSERT_EQ(stat((out + "/A.TXT").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, later);
}

// The read-only bit says what the mode says, not whether the user who runs
// the command may write the file: another user's 0644 file is not
// read-only, a 0444 file is.
TEST(DosForm, ReadOnlyFollowsTheModeNotTheUser) {
    if (!clitest::CanRunUnprivileged()) GTEST_SKIP() << "root cannot drop its privileges here";
    if (geteuid() != 0) GTEST_SKIP() << "needs files of another user";
    pztest::TempDir dir;
    pztest::WriteFile(dir / "mine", "a");
    pztest::WriteFile(dir / "locked", "b");
    ASSERT_EQ(chmod((dir / "locked").c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    auto run = clitest::RunPzipUnprivileged(dir.path(), {"-q", "out.zip", "mine", "locked"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(CentralFields(dir / "out.zip"), (std::vector<std::string>{Hex("mine") + " 0 3 20 0x81a40020 9",
                                                                        Hex("locked") + " 0 3 20 0x81240021 9"}));
}

// The names the scan gives are the file system's bytes: a backslash is no
// separator and a leading "c:" no drive, even when the scan starts at ".".
TEST(ScanNames, BackslashAndDriveLettersArePartOfTheName) {
    pztest::TempDir dir;
    for (const char *name : {"src/c:x", "src/a\\b", "src/a/b"}) pztest::WriteFile(dir / name, name);
    auto run = RunPzip(dir.path() + "/src", {"-rq", "../out.zip", "."});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    clitest::ArchiveInfo info = clitest::ReadArchiveInfo(dir / "out.zip");
    EXPECT_EQ(info.Names(), (std::vector<std::string>{"a/", "a/b", "a\\b", "c:x"}));
    for (const char *name : {"c:x", "a\\b", "a/b"}) {
        ASSERT_NE(info.Find(name), nullptr) << name;
        EXPECT_EQ(info.Find(name)->data, std::string("src/") + name);
    }
}

// Moving files whose names differ only in case takes all of them, and
// removes both folders of a case pair afterwards.
TEST(ScanNames, MoveTakesCasePairsAndRemovesTheirFolders) {
    pztest::TempDir dir;
    for (const char *name : {"src/x", "src/X", "src/Sub/a", "src/sub/b"}) pztest::WriteFile(dir / name, name);
    auto run = RunPzip(dir.path(), {"-mrq", "out.zip", "src"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(clitest::ReadArchiveInfo(dir / "out.zip").Names(),
              (std::vector<std::string>{"src/", "src/Sub/", "src/Sub/a", "src/X", "src/sub/", "src/sub/b", "src/x"}));
    EXPECT_FALSE(pztest::FileExists(dir / "src"));
}

}  // namespace
