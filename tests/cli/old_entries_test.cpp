// Updating, freshening and deleting in archives whose names differ only in
// case, and in archives that 7z and bsdtar made (with Unix attributes and
// extra fields of their own): every entry the run does not replace is
// copied byte for byte.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cli_helpers.h"
#include "support/test_support.h"

using clitest::ReadArchiveInfo;
using clitest::RunPzip;

namespace {

using Names = std::vector<std::string>;

// Reads two bytes, low byte first, so 0x34 0x12 gives 0x1234. The casts to uint8_t keep a byte of
// 0x80 or more from being sign-extended into the upper bits. The caller makes sure that at + 1
// lies inside the string.
uint32_t Get16(const std::string &s, size_t at) {
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8;
}
uint32_t Get32(const std::string &s, size_t at) { return Get16(s, at) | Get16(s, at + 2) << 16; }

// An entry's bytes: its central header without the offset of its local
// header, and everything from that local header to the next record.
struct RawEntry {
    std::string central;
    std::string local;
    // Equality covers both strings, so a changed header field shows up as well as changed data.
    bool operator==(const RawEntry &) const = default;
};

// Walks the central directory for names and headers, then cuts the file at the local offsets found
// there. Keys are case-sensitive, so src/notes.txt and src/Notes.txt stay two entries. Without an
// end record the check fails and the map comes back empty.
std::map<std::string, RawEntry> ReadRawEntries(const std::string &path) {
    std::string zip = pztest::ReadFile(path);
    std::map<std::string, RawEntry> entries;
    // The end record stands last, so the search runs backwards; the same four bytes inside an
    // entry's data are passed over.
    size_t end = zip.rfind(std::string("PK\5\6", 4));
    EXPECT_NE(end, std::string::npos) << path;
    if (end == std::string::npos) return entries;
    // In the end record, offset 10 holds the number of entries and offset 16 the start of the
    // central directory.
    size_t count = Get16(zip, end + 10);
    size_t at = Get32(zip, end + 16);
    size_t directory = at;
    std::vector<std::pair<size_t, std::string>> starts;  // local offset, name
    for (size_t i = 0; i < count; ++i) {
        // A central header is 46 fixed bytes plus name, extra field and comment. With the 13
        // letters of src/notes.txt and nothing else that makes 59.
        size_t length = 46 + Get16(zip, at + 28) + Get16(zip, at + 30) + Get16(zip, at + 32);
        std::string name = zip.substr(at + 46, Get16(zip, at + 28));
        std::string central = zip.substr(at, length);
        // The local offset moves when an earlier entry changes size or goes away, so it is
        // blanked; otherwise an entry copied intact would compare as different.
        central.replace(42, 4, 4, '\0');
        entries[name].central = central;
        starts.emplace_back(Get32(zip, at + 42), name);
        at += length;
    }
    // The directory need not list entries in the order they lie in the file. Sorted by offset,
    // each one's successor is its real neighbour.
    std::sort(starts.begin(), starts.end());
    for (size_t i = 0; i < starts.size(); ++i) {
        // The last entry ends where the directory begins: offsets 0 and 60 with a directory at 150
        // give pieces of 60 and 90 bytes. A data descriptor after the data is thus compared too.
        size_t next = i + 1 < starts.size() ? starts[i + 1].first : directory;
        entries[starts[i].second].local = zip.substr(starts[i].first, next - starts[i].first);
    }
    return entries;
}

// Sets access and modification time alike, in whole seconds; it serves for folders as well as
// files. A failed assertion leaves only this helper, and the test goes on.
void SetAge(const std::string &path, time_t when) {
    struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
}

struct Maker {
    const char *name;
    // Null means that pzip itself makes the archive.
    const char *command;  // shell words; the archive and the folder follow
};

const Maker makers[] = {
    {"7z", "7z a -tzip -bd"},
    {"bsdtar", "bsdtar --format zip -cf"},
    {"pzip", nullptr},
};

struct Action {
    const char *name;
    Names args;          // before the archive's name, then the names
    Names words;
    // These are rewritten and dated an hour later. A file may be newer and yet not replaced, when
    // the run does not name it: see UpdateOneOfAPair.
    Names newer;         // files changed since the archive was made
    Names replaced;      // entries the run makes anew
    Names gone;          // entries it deletes
    Names added;
};

// DeleteByName must take only the exact spelling, while the pattern NOTES.* takes both spellings,
// in a folder it does not mention.
const Action actions[] = {
    {"UpdateTree", {"-u"}, {"-r", "src"}, {"src/Notes.txt"}, {"src/Notes.txt"}, {}, {"src/new.txt"}},
    {"Freshen", {"-f"}, {"-r", "src"}, {"src/Notes.txt"}, {"src/Notes.txt"}, {}, {}},
    {"DeleteByName", {"-d"}, {"src/notes.txt"}, {}, {}, {"src/notes.txt"}, {}},
    {"DeleteByPattern", {"-d"}, {"NOTES.*"}, {}, {}, {"src/Notes.txt", "src/notes.txt"}, {}},
    {"UpdateOneOfAPair", {"-u"}, {"src/notes.txt"}, {"src/notes.txt", "src/Notes.txt"}, {"src/notes.txt"}, {}, {}},
};

struct OldEntriesCase {
    Maker maker;
    Action action;
};

class OldEntries : public ::testing::TestWithParam<OldEntriesCase> {};

TEST_P(OldEntries, KeepTheirBytesAndCaseNeighbours) {
    const Maker &maker = GetParam().maker;
    const Action &action = GetParam().action;
    pztest::TempDir dir;
    const time_t old = 1600000000;
    for (const char *name : {"src/notes.txt", "src/Notes.txt", "src/Sub/Data.bin", "src/other.txt"}) {
        pztest::WriteFile(dir / name, std::string("first ") + name);
        SetAge(dir / name, old);
    }
    std::string archive = dir / "old.zip";
    if (maker.command) {
        std::string folder = pztest::ShellQuote(dir.path());
        auto made = pztest::RunCommand("cd " + folder + " && " + maker.command + " old.zip src 2>&1");
        ASSERT_EQ(made.exitCode, 0) << made.output;
    } else {
        auto made = RunPzip(dir.path(), {"-rq", "old.zip", "src"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    auto before = ReadRawEntries(archive);
    // On a file system that ignores case the two names would be one file, and the cases below
    // would prove nothing.
    ASSERT_TRUE(before.count("src/notes.txt") && before.count("src/Notes.txt")) << "both of the pair";

    for (const std::string &name : action.newer) {
        pztest::WriteFile(dir / name, "second " + name);
        SetAge(dir / name, old + 3600);
    }
    // Written for every action: only UpdateTree may add it, and Freshen must leave it out.
    pztest::WriteFile(dir / "src/new.txt", "new");
    // Creating a file moves its folder's time forward. The folders are set back after the last
    // write, or -u could find them newer and replace their entries too.
    for (const char *folder : {"src", "src/Sub"}) SetAge(dir / folder, old);

    Names args = action.args;
    args.push_back("old.zip");
    args.insert(args.end(), action.words.begin(), action.words.end());
    auto run = RunPzip(dir.path(), args);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    auto after = ReadRawEntries(archive);
    for (const auto &[name, raw] : before) {
        bool gone = std::count(action.gone.begin(), action.gone.end(), name) != 0;
        bool replaced = std::count(action.replaced.begin(), action.replaced.end(), name) != 0;
        ASSERT_EQ(after.count(name), gone ? 0u : 1u) << name;
        if (gone) continue;
        if (replaced)
            EXPECT_NE(after[name], raw) << name << " is made anew";
        else
            EXPECT_EQ(after[name], raw) << name << " is copied byte for byte";
    }
    for (const std::string &name : action.added) EXPECT_EQ(after.count(name), 1u) << name;
    // Catches entries that no list mentions, since the loop above looks only at names present
    // before.
    EXPECT_EQ(after.size(), before.size() - action.gone.size() + action.added.size());

    clitest::ArchiveInfo info = ReadArchiveInfo(archive);
    for (const std::string &name : action.replaced) {
        ASSERT_NE(info.Find(name), nullptr) << name;
        EXPECT_EQ(info.Find(name)->data, "second " + name);
    }
    for (const char *name : {"src/notes.txt", "src/Notes.txt"}) {
        // A deleted name has no entry to look at, so Find is tested before its data is read.
        if (!std::count(action.replaced.begin(), action.replaced.end(), name) && info.Find(name)) {
            EXPECT_EQ(info.Find(name)->data, std::string("first ") + name) << "the old contents stay";
        }
    }
    EXPECT_EQ(pztest::CheckWith7z(archive), "");
    EXPECT_EQ(pztest::CheckWithUnzip(archive), "");
}

// Pairs each maker with each action: 3 makers and 5 actions give 15 cases.
std::vector<OldEntriesCase> AllCases() {
    std::vector<OldEntriesCase> cases;
    for (const Maker &m : makers)
        for (const Action &a : actions) cases.push_back({m, a});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Makers, OldEntries, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<OldEntriesCase> &info) {
                             // The std::string makes this compare the letters and not two
                             // pointers.
                             return std::string(info.param.maker.name == std::string("7z") ? "SevenZip"
                                                                                          : info.param.maker.name) +
                                    "_" + info.param.action.name;
                         });

}  // namespace
