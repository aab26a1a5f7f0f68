// The zip64 forms: the writers use them only where a value does not fit,
// put the zip64 field ahead of the entry's other extra fields and never
// write a stale one again; the reader takes them from archives of other
// tools, whose entries it copies back byte for byte, and refuses zip64
// records that contradict the directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "archive/archive.h"
#include "archive_fixtures.h"
#include "platform/file_ops.h"
#include "platform/memory.h"

using ziptest::FixtureEntry;

namespace {

constexpr uint64_t GiB = 1ull << 30;

uint8_t *CopyBytesOf(const std::string &s) {
    if (s.empty()) return nullptr;
    auto *b = static_cast<uint8_t *>(AllocMemory(s.size()));
    std::memcpy(b, s.data(), s.size());
    return b;
}

std::string Le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string Le64(uint64_t v) {
    std::string s;
    for (int i = 0; i < 8; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}
std::string Field(uint16_t tag, const std::string &data) {
    return Le16(tag) + Le16(static_cast<uint16_t>(data.size())) + data;
}

// The extended timestamp field another writer would have put into a header.
const std::string TIMESTAMP = Field(0x5455, std::string("\x01\x10\x20\x30\x40", 5));

// An entry with these values whose central extra bytes are centralExtra.
ZipEntry *CentralEntry(const std::string &name, uint64_t uncompressed, uint64_t compressed,
                       uint64_t offset, const std::string &centralExtra) {
    ZipEntry *e = NewZipEntry();
    e->versionMadeBy = 20;
    e->versionNeeded = 10;
    e->crc32 = 0x12345678;
    e->dosDateTime = 0x28210000;
    e->uncompressedSize = uncompressed;
    e->compressedSize = compressed;
    e->localOffset = offset;
    e->storedName = CopyText(name.c_str());
    e->nameLength = static_cast<uint16_t>(name.size());
    e->centralExtra = CopyBytesOf(centralExtra);
    e->centralExtraLength = static_cast<uint16_t>(centralExtra.size());
    return e;
}

// Writes the entries' central headers at directoryOffset of a sparse file,
// then the end records, as the pipeline does; the directory's length.
uint64_t WriteDirectoryAt(const std::string &path, const std::vector<ZipEntry *> &entries,
                          uint64_t directoryOffset) {
    Stream *out = OpenStream(path.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(SeekStream(out, static_cast<int64_t>(directoryOffset), SEEK_SET), 0);
    uint64_t size = 0;
    for (ZipEntry *e : entries) {
        EXPECT_EQ(WriteCentralHeader(e, out), 0);
        size += CentralHeaderLength(e);
    }
    EXPECT_EQ(WriteEndRecord(entries.size(), size, directoryOffset, 0, "", out), 0);
    EXPECT_EQ(CloseStream(out), 0);
    EXPECT_EQ(std::filesystem::file_size(path) - directoryOffset,
              size + EndRecordLength(entries.size(), size, directoryOffset, 0));
    return size;
}

// What Python's zipfile reads from a directory: per entry the name, the
// sizes, the header offset, the version needed, the system and version it
// was made by, and the extra bytes in hex.
std::string PythonDirectory(const std::string &path) {
    const std::string lister =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "for i in z.infolist():\n"
        "    print(i.filename, i.file_size, i.compress_size, i.header_offset, i.extract_version,"
        " i.create_system, i.create_version, i.extra.hex())\n";
    auto listing = pztest::RunCommand("python3 -c " + pztest::ShellQuote(lister) + " " + pztest::ShellQuote(path));
    return listing.exitCode == 0 ? listing.output : "failed: " + listing.output;
}

std::string Hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

struct CentralCase {
    const char *name;
    uint64_t uncompressed, compressed, offset;
    std::string zip64Data;  // what the written zip64 field must hold
    int version;            // version needed as Python reads it
};

std::string CaseName(const testing::TestParamInfo<CentralCase> &info) { return info.param.name; }
void PrintTo(const CentralCase &c, std::ostream *out) { *out << c.name; }

class CentralHeaderValues : public testing::TestWithParam<CentralCase> {};

}  // namespace

// Each value that reaches 0xFFFFFFFF goes into the zip64 field, in the
// format's order, and only those; the entry's other fields follow as they
// were, and a stale zip64 field among them is dropped. An entry with a
// zip64 field is made by version 4.5 on its own system; the others keep
// version 2.0.
TEST_P(CentralHeaderValues, OnlyTheValuesThatDoNotFitGoIntoTheZip64Field) {
    const CentralCase &c = GetParam();
    pztest::TempDir dir;
    std::string stale = Field(0x0001, Le64(1) + Le64(2) + Le64(3));
    ZipEntry *withStale = CentralEntry("old.bin", c.uncompressed, c.compressed, c.offset, stale + TIMESTAMP);
    withStale->versionMadeBy = 0x0314;  // Unix, 2.0
    ZipEntry *fresh = CentralEntry("new.bin", c.uncompressed, c.compressed, c.offset, TIMESTAMP);
    for (uint64_t directoryOffset : {uint64_t{0}, 5 * GiB}) {
        SCOPED_TRACE(directoryOffset);
        std::string path = dir / "directory.zip";
        WriteDirectoryAt(path, {withStale, fresh}, directoryOffset);
        std::string extra = c.zip64Data.empty() ? "" : Field(0x0001, c.zip64Data);
        std::string values = " " + std::to_string(c.uncompressed) + " " + std::to_string(c.compressed) + " " +
                             std::to_string(c.offset) + " " + std::to_string(c.version) + " ";
        std::string madeVersion = c.version >= 45 ? "45 " : "20 ";
        std::string extraHex = Hex(extra + TIMESTAMP) + "\n";
        EXPECT_EQ(PythonDirectory(path), "old.bin" + values + "3 " + madeVersion + extraHex + "new.bin" + values +
                                             "0 " + madeVersion + extraHex);
        unlink(path.c_str());
    }
    ReleaseZipEntry(withStale);
    ReleaseZipEntry(fresh);
}

INSTANTIATE_TEST_SUITE_P(
    Zip64Writers, CentralHeaderValues,
    testing::Values(CentralCase{"AllBelowTheLimit", 0xFFFFFFFEull, 0xFFFFFFFEull, 0xFFFFFFFEull, "", 10},
                    CentralCase{"UncompressedAtTheEscape", 0xFFFFFFFFull, 100, 7, Le64(0xFFFFFFFFull), 45},
                    CentralCase{"CompressedOnly", 100, 5 * GiB, 7, Le64(5 * GiB), 45},
                    CentralCase{"OffsetOnly", 100, 100, 6 * GiB, Le64(6 * GiB), 45},
                    CentralCase{"SizesAndOffset", 5 * GiB, 4 * GiB + 1, 9 * GiB,
                                Le64(5 * GiB) + Le64(4 * GiB + 1) + Le64(9 * GiB), 45}),
    CaseName);

// The end records take the zip64 form only past 65535 entries: 65535 still
// goes into the plain record, as before.
TEST(Zip64Writers, EndRecordsCountPastSixteenBitsOnlyInTheZip64Form) {
    pztest::TempDir dir;
    for (uint64_t count : {uint64_t{65535}, uint64_t{65536}}) {
        SCOPED_TRACE(count);
        std::vector<ZipEntry *> entries;
        for (uint64_t i = 0; i < count; ++i) entries.push_back(CentralEntry(std::to_string(i), 0, 0, 0, ""));
        std::string path = dir / "many.zip";
        WriteDirectoryAt(path, entries, 0);
        for (ZipEntry *e : entries) ReleaseZipEntry(e);
        std::string bytes = pztest::ReadFile(path);
        EXPECT_EQ(bytes.find("PK\x06\x06") != std::string::npos, count > 65535);
        auto counted = pztest::RunCommand(
            "python3 -c 'import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))' " +
            pztest::ShellQuote(path));
        EXPECT_EQ(counted.output, std::to_string(count) + "\n");
    }
}

namespace {

// An archive of BuildZip with its end record replaced by the zip64 end
// record, the locator and an end record whose fields all read as escapes.
std::string WithZip64End(const std::string &zip, const ziptest::Layout &l, uint64_t count) {
    uint64_t start = l.central.empty() ? l.end : l.central[0];
    uint64_t size = l.end - start;
    std::string record = "PK\x06\x06" + Le64(44) + Le16(45) + Le16(45) + std::string(8, '\0') + Le64(count) +
                         Le64(count) + Le64(size) + Le64(start);
    std::string locator = "PK\x06\x07" + std::string(4, '\0') + Le64(l.end) + std::string("\x01\0\0\0", 4);
    std::string end = "PK\x05\x06" + std::string(4, '\0') + Le16(0xFFFF) + Le16(0xFFFF) +
                      std::string(8, '\xFF') + Le16(0);
    return zip.substr(0, l.end) + record + locator + end;
}

std::vector<FixtureEntry> TwoEntries() {
    std::vector<FixtureEntry> e(2);
    e[0].name = "a.txt";
    e[0].data = "first entry";
    e[1].name = "b.txt";
    e[1].data = "second entry, deflated";
    e[1].method = 8;
    return e;
}

}  // namespace

TEST(Zip64Reader, TakesTheZip64EndRecordsAndRefusesOnesThatContradictTheDirectory) {
    pztest::TempDir dir;
    ziptest::Layout l;
    std::string zip = ziptest::BuildZip(TwoEntries(), "", &l);
    struct Case {
        const char *what;
        std::string bytes;
        int16_t code;
        std::string warning;
    };
    std::string wrongCount = WithZip64End(zip, l, 3);
    std::string wrongStart = WithZip64End(zip, l, 2);
    wrongStart[l.end + 48] ^= 1;  // the directory's offset in the zip64 record
    const Case cases[] = {
        {"zip64 end records", WithZip64End(zip, l, 2), 0, ""},
        {"count of the zip64 record wrong", wrongCount, ERR_STRUCTURE, "count in end of central directory incorrect"},
        {"start of the zip64 record wrong", wrongStart, ERR_STRUCTURE, "central directory start is incorrect"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pztest::WriteFile(dir / "z.zip", c.bytes);
        auto outcome = ziptest::ReadArchiveFile(dir / "z.zip");
        EXPECT_EQ(outcome.code, c.code);
        if (c.code == 0) {
            EXPECT_NO_WARNINGS(outcome);
            EXPECT_EQ(ziptest::EntryNames(), (std::vector<std::string>{"a.txt", "b.txt"}));
            EXPECT_EQ(runState.centralStart, l.central[0]);
        } else {
            EXPECT_WARNING(outcome, c.warning, "");
        }
        ziptest::ReleaseReader();
    }
}

TEST(Zip64Reader, TakesSizesAndOffsetsFromZip64FieldsAndRefusesAFieldTooShort) {
    pztest::TempDir dir;
    std::vector<FixtureEntry> entries = TwoEntries();
    // a.txt as Python writes it with force_zip64: both local sizes escaped and
    // the local field holding them, the central header plain.
    entries[0].localExtra = Field(1, Le64(entries[0].data.size()) + Le64(entries[0].data.size())) + TIMESTAMP;
    entries[1].centralExtra = TIMESTAMP + Field(1, Le64(0));  // offset of b.txt, behind another field
    ziptest::Layout l;
    std::string zip = ziptest::BuildZip(entries, "", &l);
    ziptest::PutU32(zip, l.local[0] + 18, 0xFFFFFFFF);
    ziptest::PutU32(zip, l.local[0] + 22, 0xFFFFFFFF);
    ziptest::PutU16(zip, l.local[0] + 4, 45);
    uint64_t bOffset = l.local[1];
    zip.replace(l.central[1] + 46 + 5 + TIMESTAMP.size() + 4, 8, Le64(bOffset));
    ziptest::PutU32(zip, l.central[1] + 42, 0xFFFFFFFF);
    pztest::WriteFile(dir / "fields.zip", zip);
    ASSERT_EQ(pztest::CheckWithUnzip(dir / "fields.zip"), "");

    auto outcome = ziptest::ReadArchiveFile(dir / "fields.zip");
    ASSERT_EQ(outcome.code, 0);
    EXPECT_NO_WARNINGS(outcome);
    ZipEntry *a = runState.entryList;
    ZipEntry *b = a->next;
    EXPECT_EQ(a->localZip64, 1);
    EXPECT_EQ(a->compressedSize, entries[0].data.size());
    EXPECT_EQ(a->uncompressedSize, entries[0].data.size());
    EXPECT_EQ(b->localZip64, 0);
    EXPECT_EQ(b->localOffset, bOffset);
    // Written again, both come back as the plain forms their values allow,
    // the other fields kept.
    std::string copy = dir / "copy.zip";
    ASSERT_EQ(ziptest::RebuildArchive(dir / "fields.zip", copy), 0);
    EXPECT_EQ(pztest::CheckWithUnzip(copy), "");
    EXPECT_EQ(pztest::CheckWithPython(copy), "");
    EXPECT_EQ(PythonDirectory(copy), "a.txt 11 11 0 10 0 20 \nb.txt 22 27 " +
                                         std::to_string(bOffset) + " 20 0 20 " + Hex(TIMESTAMP) + "\n");
    ziptest::ReleaseReader();

    // The compressed size escaped as well, but the field holds one value.
    std::string tooShort = zip;
    ziptest::PutU32(tooShort, l.central[1] + 20, 0xFFFFFFFF);
    pztest::WriteFile(dir / "short.zip", tooShort);
    outcome = ziptest::ReadArchiveFile(dir / "short.zip");
    EXPECT_EQ(outcome.code, ERR_STRUCTURE);
    EXPECT_WARNING(outcome, "zip64 extra field too short for ", "b.txt");
    ziptest::ReleaseReader();
}

// Archives that Python, bsdtar and 7z write with zip64 records: read as
// Python reads them, in every mode, and carried over entry by entry they stay
// readable (Python's byte for byte: it writes what we write).
TEST(Zip64Reader, ZipsOfIndependentWritersReadAsTheyWroteInEveryMode) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "src/hello.txt", "hello, world\n");
    pztest::WriteFile(dir / "src/sub/random.bin", pztest::RandomBytes(20000, 3));
    for (int i = 0; i < 66000; ++i) pztest::WriteFile(dir / ("many/" + std::to_string(i % 100) + "/" + std::to_string(i)), "");
    const std::string forced =
        "import sys, zipfile\n"
        "method = zipfile.ZIP_DEFLATED if sys.argv[1] == 'deflated' else zipfile.ZIP_STORED\n"
        "out = sys.stdout.buffer if sys.argv[1] == 'streamed' else sys.argv[2]\n"
        "with zipfile.ZipFile(out, 'w', method) as z:\n"
        "    for name, data in (('hello.txt', b'hello, world\\n'), ('sub/random.bin', bytes(range(256)) * 40)):\n"
        "        with z.open(name, 'w', force_zip64=True) as w: w.write(data)\n";
    const std::string many =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    for i in range(70000): z.writestr('f%05d' % i, b'%d' % i)\n";
    auto python = [&](const std::string &program, const std::string &mode, const std::string &path) {
        std::string line = "python3 -c " + pztest::ShellQuote(program) + " " + mode + " " + pztest::ShellQuote(path);
        return mode == "streamed" ? line + " | cat > " + pztest::ShellQuote(path) : line;
    };
    struct Maker {
        const char *name;
        std::string command;
        bool sameBytes;
        std::string zip64Mark;  // bytes that show the maker wrote a zip64 form
    };
    const std::string field(std::string("\x01\x00\x10\x00", 4));
    const std::string record("PK\x06\x06");
    const Maker makers[] = {
        {"python-forced-stored.zip", python(forced, "stored", dir / "python-forced-stored.zip"), true, field},
        {"python-forced-deflated.zip", python(forced, "deflated", dir / "python-forced-deflated.zip"), true, field},
        {"python-forced-streamed.zip", python(forced, "streamed", dir / "python-forced-streamed.zip"), false, field},
        {"python-70000.zip", "python3 -c " + pztest::ShellQuote(many) + " " + pztest::ShellQuote(dir / "python-70000.zip"),
         true, record},
        {"bsdtar-zip64.zip", "bsdtar --format zip --options zip:zip64 -cf " + pztest::ShellQuote(dir / "bsdtar-zip64.zip") +
                                 " -C " + pztest::ShellQuote(dir / "src") + " .",
         false, field},
        {"7z-66000.zip", "cd " + pztest::ShellQuote(dir / "many") + " && 7z a -tzip -bd " +
                             pztest::ShellQuote(dir / "7z-66000.zip") + " . >/dev/null",
         false, record},
    };
    const std::string lister =
        "import sys, zipfile\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
        "    print(i.filename, i.CRC, i.compress_size, i.file_size, i.header_offset)\n";
    for (const Maker &m : makers) {
        SCOPED_TRACE(m.name);
        std::string path = dir / m.name;
        auto made = pztest::RunCommand(m.command);
        ASSERT_EQ(made.exitCode, 0) << made.output;
        ASSERT_NE(pztest::ReadFile(path).find(m.zip64Mark), std::string::npos);
        auto listing = pztest::RunCommand("python3 -c " + pztest::ShellQuote(lister) + " " + pztest::ShellQuote(path));
        ASSERT_EQ(listing.exitCode, 0) << listing.output;
        for (int16_t fix : {0, 1, 2}) {
            SCOPED_TRACE(fix);
            auto outcome = ziptest::ReadArchiveFile(path, fix);
            ASSERT_EQ(outcome.code, 0);
            std::string ours;
            for (ZipEntry *e = runState.entryList; e; e = e->next)
                ours += std::string(e->storedName) + " " + std::to_string(e->crc32) + " " +
                        std::to_string(e->compressedSize) + " " + std::to_string(e->uncompressedSize) + " " +
                        std::to_string(e->localOffset) + "\n";
            EXPECT_TRUE(ours == listing.output) << ours.substr(0, 2000);
            std::string copy = dir / "copy.zip";
            EXPECT_EQ(ziptest::RebuildArchive(path, copy), 0);
            EXPECT_EQ(pztest::CheckWithUnzip(copy), "");
            EXPECT_EQ(pztest::CheckWithPython(copy), "");
            if (m.sameBytes && fix == 0) {
                EXPECT_TRUE(pztest::ReadFile(copy) == pztest::ReadFile(path)) << "byte for byte";
            }
            ziptest::ReleaseReader();
        }
    }
}
