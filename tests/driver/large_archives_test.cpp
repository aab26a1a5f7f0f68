// Whole runs past the limits of the plain format: files of 5 GiB (sparse, so
// they cost no disk), one just under 4 GiB whose entry ends past it, entries
// that start past 4 GiB updated and grown in place, 4.5 GiB of standard
// input, a file that grows past 4 GiB while it is read, 140,000 files, and
// the zip64 archives of other tools updated, freshened, deleted from and
// repaired. Every archive passes all four independent readers. The tests of
// gigabytes run in the plain build only (they take minutes under the
// sanitizers), at levels 0 and 1.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "driver/pipeline_fixture.h"

namespace pipetest {
namespace {

constexpr uint64_t GiB = 1ull << 30;
// The extended timestamp field every new entry carries in both headers.
constexpr uint64_t TIME_FIELD = 9;

#ifdef PZIP_TESTS_SANITIZED
#define SKIP_WHEN_SANITIZED() GTEST_SKIP() << "gigabytes of data: plain build only"
#else
#define SKIP_WHEN_SANITIZED() (void)0
#endif

// The tests that write archives of gigabytes take their turn one at a time
// within a build, on the run's thread alone (a worker would hold the data
// once more in a spill file), so that a parallel ctest holds one such
// archive at a time on the disk.
// The turn ends once everything the test wrote in its folder is gone.
class GigabyteTurn {
public:
    explicit GigabyteTurn(const std::string &folder)
        : folder_(folder), handle_(open(PZIP_BINARY_DIR "/large-archive-tests.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0644)) {
        if (handle_ >= 0) flock(handle_, LOCK_EX);
        PZIPSetThreads(1);
    }
    ~GigabyteTurn() {
        std::error_code ignored;
        for (const auto &item : std::filesystem::directory_iterator(folder_, ignored))
            std::filesystem::remove_all(item.path(), ignored);
        if (handle_ >= 0) close(handle_);
    }
    GigabyteTurn(const GigabyteTurn &) = delete;
    GigabyteTurn &operator=(const GigabyteTurn &) = delete;

private:
    std::string folder_;
    int handle_;
};

// Every independent reader passes the archive.
void ExpectAllReadersPass(const std::string &path) {
    EXPECT_EQ(pztest::CheckWithUnzip(path), "") << path;
    EXPECT_EQ(pztest::CheckWith7z(path), "") << path;
    EXPECT_EQ(pztest::CheckWithPython(path), "") << path;
    EXPECT_EQ(pztest::CheckWithBsdtar(path), "") << path;
}

// A sparse file of length bytes with a few marks, at its start and its end,
// so that the readers' CRCs see where the data stands.
void MakeSparseFile(const std::string &path, uint64_t length, time_t when) {
    FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("head", file);
    ASSERT_EQ(fseeko(file, static_cast<off_t>(length - 4), SEEK_SET), 0);
    std::fputs("tail", file);
    ASSERT_EQ(std::fclose(file), 0);
    SetFileTime(path, when);
}

// As Python sees the archive: per entry the name, the sizes, the header
// offset and whether its central header holds a zip64 field; the contents of
// entries under a megabyte; and whether the archive has zip64 end records.
struct PythonView {
    std::string listing;
    std::map<std::string, std::string> small;
    bool zip64End = false;
};

PythonView ViewWithPython(const std::string &path) {
    const std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "for i in z.infolist():\n"
        "    print(i.filename, i.file_size, i.compress_size, i.header_offset, i.extra[:2] == b'\\x01\\x00')\n";
    PythonView view;
    auto listed = pztest::RunCommand("python3 -c " + pztest::ShellQuote(script) + " " + pztest::ShellQuote(path));
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    view.listing = listed.output;
    const std::string reader =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "for i in z.infolist():\n"
        "    if i.file_size < 1000000: sys.stdout.write('%s=%s\\n' % (i.filename, z.read(i).decode()))\n";
    auto read = pztest::RunCommand("python3 -c " + pztest::ShellQuote(reader) + " " + pztest::ShellQuote(path));
    EXPECT_EQ(read.exitCode, 0) << read.output;
    size_t at = 0;
    while (at < read.output.size()) {
        size_t end = read.output.find('\n', at);
        std::string line = read.output.substr(at, end - at);
        size_t equals = line.find('=');
        view.small[line.substr(0, equals)] = line.substr(equals + 1);
        at = end + 1;
    }
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file) {
        char tail[98] = {};
        fseeko(file, -98, SEEK_END);
        size_t got = std::fread(tail, 1, sizeof tail, file);
        view.zip64End = std::string(tail, got).find("PK\x06\x06") != std::string::npos;
        std::fclose(file);
    }
    return view;
}

std::string Line(const std::string &name, uint64_t size, uint64_t compressed, uint64_t offset, bool zip64) {
    return name + " " + std::to_string(size) + " " + std::to_string(compressed) + " " + std::to_string(offset) +
           (zip64 ? " True\n" : " False\n");
}

class LargeArchives : public PipelineTest {
protected:
    ZipCommand AddAt(int16_t level, const std::string &zip, const std::string &items) {
        ZipCommand command = Command(PZIP_ADD, zip, items);
        command.compFactor = level;
        return command;
    }

    // A file just under 4 GiB, stored, then two small ones that therefore
    // start past 4 GiB: where they stand, and the listing Python gives.
    struct EdgeArchive {
        std::string zip;
        uint64_t edge, aOffset, bOffset, end;
        std::string listing;
    };
    EdgeArchive MakeEdgeArchive(const std::string &name) {
        EdgeArchive made;
        made.zip = dir_ / name;
        made.edge = 0xFFFFFFFFull - 20;
        MakeSparseFile(dir_ / "edge.bin", made.edge, OLD_TIME);
        Write("a.txt", "alpha", OLD_TIME);
        Write("b.txt", "beta", OLD_TIME);
        ZipCommand add = AddAt(0, name, "edge.bin a.txt b.txt");
        EXPECT_EQ(PZIP(&add), 0);
        made.aOffset = 30 + 8 + TIME_FIELD + made.edge;
        made.bOffset = made.aOffset + 30 + 5 + TIME_FIELD + 5;
        made.end = made.bOffset + 30 + 5 + TIME_FIELD + 4;
        made.listing = Line("edge.bin", made.edge, made.edge, 0, false) + Line("a.txt", 5, 5, made.aOffset, true) +
                       Line("b.txt", 4, 4, made.bOffset, true);
        return made;
    }
};

struct LevelCase {
    const char *name;
    int16_t level;
};

class SparseFiveGibibytes : public LargeArchives, public testing::WithParamInterface<LevelCase> {};

std::string LevelName(const testing::TestParamInfo<LevelCase> &info) { return info.param.name; }
void PrintTo(const LevelCase &c, std::ostream *out) { *out << c.name; }

}  // namespace

// A file of 5 GiB: its sizes go into zip64 fields, the small file after it
// (at level 0 past 4 GiB) into a plain header unless its offset needs one.
TEST_P(SparseFiveGibibytes, GoesInWithZip64FieldsAndPassesEveryReader) {
    SKIP_WHEN_SANITIZED();
    GigabyteTurn turn(dir_.path());
    const int16_t level = GetParam().level;
    MakeSparseFile(dir_ / "disk.img", 5 * GiB, OLD_TIME);
    Write("after.txt", "after", OLD_TIME);
    ZipCommand command = AddAt(level, "big.zip", "disk.img after.txt");
    ASSERT_EQ(PZIP(&command), 0);
    std::string zip = dir_ / "big.zip";
    ExpectAllReadersPass(zip);
    PythonView view = ViewWithPython(zip);
    uint64_t dataEnd = 30 + 8 + 20 + TIME_FIELD + (level == 0 ? 5 * GiB : 0);
    if (level == 0) {
        EXPECT_EQ(view.listing, Line("disk.img", 5 * GiB, 5 * GiB, 0, true) +
                                    Line("after.txt", 5, 5, dataEnd, true));
        EXPECT_TRUE(view.zip64End);
    } else {
        EXPECT_EQ(view.listing.rfind("disk.img " + std::to_string(5 * GiB) + " ", 0), 0u) << view.listing;
        EXPECT_NE(view.listing.find("after.txt 5 5 "), std::string::npos) << view.listing;
        EXPECT_NE(view.listing.find(" False\n"), std::string::npos) << "after.txt needs no zip64 field";
        EXPECT_FALSE(view.zip64End);
    }
    EXPECT_EQ(view.small["after.txt"], "after");
    PzArchiveSummary summary;
    ASSERT_EQ(PZIPSummarize(zip.c_str(), &summary), 0);
    EXPECT_EQ(summary.entryCount, 2u);
    EXPECT_EQ(summary.uncompressedBytes, 5 * GiB + 5);
    EXPECT_EQ(summary.archiveBytes, std::filesystem::file_size(zip));
}

INSTANTIATE_TEST_SUITE_P(LargeArchives, SparseFiveGibibytes,
                         testing::Values(LevelCase{"Stored", 0}, LevelCase{"Level1", 1}), LevelName);

// Just under 4 GiB, stored: the entry itself fits the plain header, but it
// ends past 4 GiB, so the entries after it and the directory are found
// through zip64 fields and records. Those entries are then updated (the big
// one copied raw) and the archive grown in place.
TEST_F(LargeArchives, EntriesPastFourGibibytesAreUpdatedAndGrownInPlace) {
    SKIP_WHEN_SANITIZED();
    GigabyteTurn turn(dir_.path());
    EdgeArchive made = MakeEdgeArchive("edge.zip");
    const std::string &zip = made.zip;
    const uint64_t edge = made.edge, aOffset = made.aOffset;
    ExpectAllReadersPass(zip);
    PythonView view = ViewWithPython(zip);
    EXPECT_EQ(view.listing, made.listing);
    EXPECT_TRUE(view.zip64End);

    Write("a.txt", "alpha, changed", OLD_TIME + 3600);
    ZipCommand update = Command(PZIP_UPDATE, "edge.zip", "a.txt b.txt");
    ASSERT_EQ(PZIP(&update), 0);
    ExpectAllReadersPass(zip);
    view = ViewWithPython(zip);
    EXPECT_EQ(view.listing, Line("edge.bin", edge, edge, 0, false) + Line("a.txt", 14, 14, aOffset, true) +
                                Line("b.txt", 4, 4, aOffset + 30 + 5 + TIME_FIELD + 14, true));
    EXPECT_EQ(view.small["a.txt"], "alpha, changed");
    EXPECT_EQ(view.small["b.txt"], "beta");

    ino_t before = FileInode(zip);
    Write("c.txt", "gamma", OLD_TIME);
    ZipCommand grow = AddAt(0, "edge.zip", "c.txt");
    grow.growExistingFlag = 1;
    ASSERT_EQ(PZIP(&grow), 0);
    EXPECT_EQ(FileInode(zip), before) << "grown in place, not rewritten";
    ExpectAllReadersPass(zip);
    view = ViewWithPython(zip);
    const uint64_t cOffset = aOffset + (30 + 5 + TIME_FIELD + 14) + (30 + 5 + TIME_FIELD + 4);
    EXPECT_NE(view.listing.find(Line("c.txt", 5, 5, cOffset, true)), std::string::npos)
        << view.listing;
    EXPECT_EQ(view.small["c.txt"], "gamma");
}

// Standard input has no length: its local header reserves the zip64 field,
// which then holds the 4.5 GiB that came through the pipe.
TEST_F(LargeArchives, StandardInputOfFourAndAHalfGibibytesThroughAPipe) {
    SKIP_WHEN_SANITIZED();
    const uint64_t length = 4 * GiB + GiB / 2;
    std::string zip = dir_ / "piped.zip";
    auto run = pztest::RunCommand("head -c " + std::to_string(length) + " /dev/zero | " PZIP_BINARY_DIR "/pzip -1 -q " +
                                  pztest::ShellQuote(zip) + " -");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ExpectAllReadersPass(zip);
    PythonView view = ViewWithPython(zip);
    EXPECT_EQ(view.listing.rfind("- " + std::to_string(length) + " ", 0), 0u) << view.listing;
}

namespace {

// Makes the file longer the first time the progress through it is reported.
struct Stretcher {
    std::string path;
    uint64_t length;
    int calls = 0;
};

void StretchOnFirstReport(const char *, int32_t, void *userData) {
    auto *stretcher = static_cast<Stretcher *>(userData);
    if (stretcher->calls++ == 0) {
        ASSERT_EQ(truncate(stretcher->path.c_str(), static_cast<off_t>(stretcher->length)), 0);
    }
}

}  // namespace

// Measured just under 4 GiB, the file's header was written without the zip64
// field; once it has grown past 4 GiB while read, the entry is written again
// with the field, holding everything read (at level 1, which deflates the
// sparse file to a few megabytes).
TEST_F(LargeArchives, FileThatGrowsPastFourGibibytesWhileReadIsWrittenAgainWithTheField) {
    SKIP_WHEN_SANITIZED();
    // The file grows at its first report on the run's thread: only a run
    // that reads it there sees it grow.
    PZIPSetThreads(1);
    MakeSparseFile(dir_ / "growing.img", 4 * GiB - 64 * 1024 * 1024, OLD_TIME);
    Write("next.txt", "next", OLD_TIME);
    Stretcher stretcher{dir_ / "growing.img", 4 * GiB + 1024 * 1024};
    ZipCommand command = AddAt(1, "grown.zip", "growing.img next.txt");
    command.lpMinorStatus = StretchOnFirstReport;
    command.lpMinorUserData = &stretcher;
    ASSERT_EQ(PZIP(&command), 0);
    EXPECT_GT(stretcher.calls, 1);
    std::string zip = dir_ / "grown.zip";
    ExpectAllReadersPass(zip);
    PythonView view = ViewWithPython(zip);
    uint64_t length = stretcher.length;
    unsigned long long compressed = 0;
    ASSERT_EQ(std::sscanf(view.listing.c_str(), "growing.img %*s %llu", &compressed), 1) << view.listing;
    EXPECT_EQ(view.listing, Line("growing.img", length, compressed, 0, true) +
                                Line("next.txt", 4, 4, 30 + 11 + 20 + TIME_FIELD + compressed, false));
    // Both entries, their central headers (the first with a zip64 field for
    // its uncompressed size) and the end record: nothing left of the first
    // attempt.
    const uint64_t time = TIME_FIELD;
    EXPECT_EQ(std::filesystem::file_size(zip), (30 + 11 + 20 + time + compressed) + (30 + 8 + time + 4) +
                                                   (46 + 11 + 12 + time) + (46 + 8 + time) + 22);
}

// The directory of an archive whose entries start past 4 GiB is lost; both
// repairs find the entries again from their local headers.
TEST_F(LargeArchives, RepairsFindEntriesPastFourGibibytes) {
    SKIP_WHEN_SANITIZED();
    GigabyteTurn turn(dir_.path());
    EdgeArchive made = MakeEdgeArchive("cut.zip");
    const std::string &zip = made.zip;
    const uint64_t directory = made.end;
    const std::string &expected = made.listing;
    for (int16_t fix : {int16_t{1}, int16_t{2}}) {
        SCOPED_TRACE(fix);
        ASSERT_EQ(truncate(zip.c_str(), static_cast<off_t>(directory)), 0);
        ZipCommand repair = Command(PZIP_ADD, "cut.zip", "");
        repair.fixFlag = 1;
        repair.fixHarderFlag = fix >= 2;
        ASSERT_EQ(PZIP(&repair), 0);
        ExpectAllReadersPass(zip);
        PythonView view = ViewWithPython(zip);
        EXPECT_EQ(view.listing, expected);
        EXPECT_EQ(view.small["b.txt"], "beta");
    }
}

namespace {

// The progress texts a run reports.
void KeepItemText(const char *text, int32_t, void *userData) { *static_cast<std::string *>(userData) = text; }

}  // namespace

// 70,000 empty files and 70,000 small ones, with their folders: the entry
// count goes into the zip64 end records, and one of them can be updated and
// another deleted.
TEST_F(LargeArchives, SeventyThousandEmptyAndSeventyThousandSmallFiles) {
    const int perKind = 70000;
    for (int i = 0; i < perKind; ++i) {
        std::string folder = std::to_string(i / 1000);
        Write("tree/empty/" + folder + "/e" + std::to_string(i), "", OLD_TIME);
        Write("tree/small/" + folder + "/s" + std::to_string(i), "small " + std::to_string(i), OLD_TIME);
    }
    const uint32_t folders = 1 + 2 + 2 * 70;
    ZipCommand add = Command(PZIP_ADD, "many.zip", "tree");
    add.recurseFlag = 1;
    std::string lastItem;
    add.lpMajorStatus = KeepItemText;
    add.lpMajorUserData = &lastItem;
    ASSERT_EQ(PZIP(&add), 0);
    const uint32_t total = 2 * perKind + folders;
    EXPECT_EQ(lastItem, "Item " + std::to_string(total) + " of " + std::to_string(total));
    std::string zip = dir_ / "many.zip";
    ExpectAllReadersPass(zip);
    PzArchiveSummary summary;
    ASSERT_EQ(PZIPSummarize(zip.c_str(), &summary), 0);
    EXPECT_EQ(summary.entryCount, total);
    EXPECT_TRUE(ViewWithPython(zip).zip64End);

    Write("tree/small/12/s12345", "changed", OLD_TIME + 3600);
    ZipCommand update = Command(PZIP_UPDATE, "many.zip", "tree/small/12/s12345");
    ASSERT_EQ(PZIP(&update), 0);
    ZipCommand remove = Command(PZIP_DELETE, "many.zip", "tree/empty/54/e54321");
    ASSERT_EQ(PZIP(&remove), 0);
    ExpectAllReadersPass(zip);
    ASSERT_EQ(PZIPSummarize(zip.c_str(), &summary), 0);
    EXPECT_EQ(summary.entryCount, total - 1);
    PythonView view = ViewWithPython(zip);
    EXPECT_EQ(view.small["tree/small/12/s12345"], "changed");
    EXPECT_EQ(view.small["tree/small/12/s12346"], "small 12346");
    EXPECT_EQ(view.small.count("tree/empty/54/e54321"), 0u);
    EXPECT_EQ(view.small.count("tree/empty/54/e54322"), 1u);
}

// The comment's length field is 16 bits wide in every form of the format:
// 65,535 bytes go in, one more is refused with a message that says so.
TEST_F(LargeArchives, CommentPastItsSixteenBitLengthIsRefusedNamingTheLimit) {
    Write("a.txt", "alpha", OLD_TIME);
    for (size_t length : {size_t{65535}, size_t{65536}}) {
        SCOPED_TRACE(length);
        std::string comment(length, 'c');
        ZipCommand command = Command(PZIP_ADD, "commented.zip", "a.txt");
        command.quietFlag = 0;
        command.addCommentFlag = 1;
        command.lpszComment = comment.c_str();
        pztest::MessageCatcher catcher;
        int16_t code = PZIP(&command);
        if (length == 65535) {
            EXPECT_EQ(code, 0);
            ExpectAllReadersPass(dir_ / "commented.zip");
        } else {
            EXPECT_EQ(code, ERR_COMMENT_FORMAT);
            ASSERT_FALSE(catcher.texts.empty());
            EXPECT_NE(catcher.texts.back().find("longer than 65535 bytes"), std::string::npos) << catcher.texts.back();
        }
    }
}

namespace {

struct ForeignCase {
    const char *name;
    std::string (*command)(const std::string &dir, const std::string &zip);
};

// The local header and data of the named entry, found through Python's
// view of the directory; empty when there is no such entry.
std::string LocalRecord(const std::string &path, const std::string &name) {
    auto found = pztest::RunCommand(
        "python3 -c " +
        pztest::ShellQuote("import sys, zipfile\n"
                           "i = zipfile.ZipFile(sys.argv[1]).getinfo(sys.argv[2])\n"
                           "print(i.header_offset, i.compress_size)\n") +
        " " + pztest::ShellQuote(path) + " " + pztest::ShellQuote(name));
    if (found.exitCode != 0) return "";
    unsigned long long offset = 0, size = 0;
    if (std::sscanf(found.output.c_str(), "%llu %llu", &offset, &size) != 2) return "";
    std::string bytes = pztest::ReadFile(path);
    if (offset + 30 > bytes.size()) return "";
    size_t header = 30 + Get16(bytes, offset + 26) + Get16(bytes, offset + 28);
    return bytes.substr(offset, header + size);
}

std::string ForeignName(const testing::TestParamInfo<ForeignCase> &info) { return info.param.name; }
void PrintTo(const ForeignCase &c, std::ostream *out) { *out << c.name; }

class ForeignZip64 : public LargeArchives, public testing::WithParamInterface<ForeignCase> {};

std::string PythonForced(const std::string &, const std::string &zip) {
    return "python3 -c " +
           pztest::ShellQuote("import sys, zipfile\n"
                              "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                              "    for n in ('one.txt', 'two.txt', 'three.txt'):\n"
                              "        with z.open(n, 'w', force_zip64=True) as w: w.write(n.encode() * 50)\n") +
           " " + pztest::ShellQuote(zip);
}

std::string PythonMany(const std::string &, const std::string &zip) {
    return "python3 -c " +
           pztest::ShellQuote("import sys, zipfile\n"
                              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                              "    for n in ['one.txt', 'two.txt', 'three.txt'] + ['f%05d' % i for i in range(66000)]:\n"
                              "        z.writestr(n, n)\n") +
           " " + pztest::ShellQuote(zip);
}

std::string BsdtarZip64(const std::string &dir, const std::string &zip) {
    return "mkdir -p " + pztest::ShellQuote(dir + "/src") + " && cd " + pztest::ShellQuote(dir + "/src") +
           " && for n in one.txt two.txt three.txt; do echo $n$n$n > $n; done && bsdtar --format zip --options "
           "zip:zip64 -cf " +
           pztest::ShellQuote(zip) + " one.txt two.txt three.txt";
}

std::string SevenZipMany(const std::string &dir, const std::string &zip) {
    return "mkdir -p " + pztest::ShellQuote(dir + "/src") + " && cd " + pztest::ShellQuote(dir + "/src") +
           " && for n in one.txt two.txt three.txt; do echo $n > $n; done && mkdir -p m && (cd m && seq 66000 | "
           "xargs touch) && 7z a -tzip -bd " +
           pztest::ShellQuote(zip) + " one.txt two.txt three.txt m >/dev/null";
}

}  // namespace

// Each operation on a copy of the foreign archive: update and freshen from
// newer files, delete, and both repairs. The other entries are carried over
// byte for byte, the result passes every reader.
TEST_P(ForeignZip64, IsUpdatedFreshenedDeletedFromAndRepaired) {
    const ForeignCase &c = GetParam();
    std::string original = dir_ / "foreign.zip";
    auto made = pztest::RunCommand(c.command(dir_.path(), original));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    ASSERT_EQ(pztest::CheckWithUnzip(original), "");
    const std::string originalBytes = pztest::ReadFile(original);
    const std::string twoRecord = LocalRecord(original, "two.txt");
    ASSERT_FALSE(twoRecord.empty());
    const std::vector<pztest::ReadEntry> was = pztest::ReadWithPython(original);
    Write("one.txt", "one, newer", std::time(nullptr) + 7 * 86400);
    Write("three.txt", "three, newer", std::time(nullptr) + 7 * 86400);
    struct Operation {
        const char *what;
        int16_t function;
        const char *items;
        int16_t fix;
        const char *gone;
        const char *changed;
    };
    const Operation operations[] = {
        {"update", PZIP_UPDATE, "one.txt", 0, nullptr, "one.txt"},
        {"freshen", PZIP_FRESHEN, "three.txt", 0, nullptr, "three.txt"},
        {"delete", PZIP_DELETE, "two.txt", 0, "two.txt", nullptr},
        {"repair", PZIP_ADD, "", 1, nullptr, nullptr},
        {"repair harder", PZIP_ADD, "", 2, nullptr, nullptr},
    };
    for (const Operation &o : operations) {
        SCOPED_TRACE(o.what);
        std::string zip = dir_ / (std::string(o.what) + ".zip");
        pztest::WriteFile(zip, originalBytes);
        ZipCommand command = Command(o.function, zip, o.items);
        command.fixFlag = o.fix >= 1;
        command.fixHarderFlag = o.fix >= 2;
        ASSERT_EQ(PZIP(&command), 0);
        ExpectAllReadersPass(zip);
        // The entries as they were, in their order, less the one deleted
        // and with the new contents of the one replaced.
        std::vector<pztest::ReadEntry> expected;
        for (const pztest::ReadEntry &entry : was) {
            if (o.gone && entry.name == o.gone) continue;
            expected.push_back(entry);
            if (o.changed && entry.name == o.changed) expected.back().data = pztest::ReadFile(dir_ / o.changed);
        }
        std::vector<pztest::ReadEntry> after = pztest::ReadWithPython(zip);
        ASSERT_EQ(after.size(), expected.size());
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].name, expected[i].name);
            EXPECT_TRUE(after[i].data == expected[i].data) << after[i].name;
        }
        // An entry that was only carried over keeps its local record.
        if (o.fix == 0 && !o.gone) {
            EXPECT_EQ(LocalRecord(zip, "two.txt"), twoRecord) << "copied byte for byte";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(LargeArchives, ForeignZip64,
                         testing::Values(ForeignCase{"PythonForceZip64", PythonForced},
                                         ForeignCase{"PythonManyEntries", PythonMany},
                                         ForeignCase{"BsdtarZip64", BsdtarZip64},
                                         ForeignCase{"SevenZipManyEntries", SevenZipMany}),
                         ForeignName);

}  // namespace pipetest
