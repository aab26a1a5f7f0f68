// The record writers: the bytes they put out equal an archive built
// independently from the same values, short writes of the byte strings are
// reported, and what they write passes the independent readers and our own.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/archive.h"
#include "archive_fixtures.h"
#include "platform/fault.h"
#include "platform/file_ops.h"
#include "platform/memory.h"

using ziptest::FixtureEntry;

namespace {

// Gives null for an empty string, and otherwise a buffer without a terminating zero, so the length
// must be kept beside it. The entry that receives the buffer owns it.
uint8_t *CopyBytesOf(const std::string &s) {
    if (s.empty()) return nullptr;
    auto *b = static_cast<uint8_t *>(AllocMemory(s.size()));
    std::memcpy(b, s.data(), s.size());
    return b;
}

// The in-memory entry for a fixture entry, with its final values.
ZipEntry *EntryFor(const FixtureEntry &f, uint32_t offset) {
    ZipEntry *e = NewZipEntry();
    // Needed here only for its length. The entry holds no file data, so whoever writes the archive
    // has to produce the same bytes again.
    std::string stored = f.method == 8 ? ziptest::StoredBlockDeflate(f.data) : f.data;
    e->versionMadeBy = f.madeBy;
    e->versionNeeded = f.method == 8 ? 20 : 10;
    // Bit 3, value 8, announces a data descriptor after the data. It goes into both flag words, so
    // the local and the central header agree: flags 2 without a descriptor stay 2, flags 0 with
    // one become 8.
    e->flags = e->localFlags = static_cast<uint16_t>(f.flags | (f.descriptor ? 8 : 0));
    e->method = f.method;
    e->dosDateTime = f.dosDateTime;
    e->crc32 = ziptest::Crc32(f.data);
    e->compressedSize = static_cast<uint32_t>(stored.size());
    e->uncompressedSize = static_cast<uint32_t>(f.data.size());
    e->nameLength = static_cast<uint16_t>(f.name.size());
    e->storedName = CopyText(f.name.c_str());
    e->externalName = CopyText(f.name.c_str());
    e->localExtraLength = static_cast<uint16_t>(f.localExtra.size());
    e->localExtra = CopyBytesOf(f.localExtra);
    e->centralExtraLength = static_cast<uint16_t>(f.centralExtra.size());
    e->centralExtra = CopyBytesOf(f.centralExtra);
    e->commentLength = static_cast<uint16_t>(f.comment.size());
    e->entryComment = CopyBytesOf(f.comment);
    e->externalAttributes = f.externalAttributes;
    // Taken on the caller's word: it must be where the local header really starts, or readers
    // following the central record miss the entry.
    e->localOffset = offset;
    return e;
}

// Writes the fixture entries with our writers, the way the pipeline lays an
// archive out.
std::string WriteWithOurWriters(const std::vector<FixtureEntry> &entries, const std::string &path,
                                const std::string &comment = "") {
    Stream *out = OpenStream(path.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    std::vector<ZipEntry *> written;
    uint32_t offset = 0;
    for (const FixtureEntry &f : entries) {
        ZipEntry *e = EntryFor(f, offset);
        EXPECT_EQ(WriteLocalHeader(e, out), 0);
        // Must be the same bytes EntryFor measured, since the header just written already states
        // their size.
        std::string stored = f.method == 8 ? ziptest::StoredBlockDeflate(f.data) : f.data;
        WriteStream(stored.data(), stored.size(), out);
        // Follows the file position by arithmetic: readme.txt takes 30 + 10 + 18 = 58 bytes, so
        // "dir/" starts at 58 and, with 30 + 4 and no data, dir/data.bin at 92.
        offset += 30 + e->nameLength + e->localExtraLength + e->compressedSize;
        if (f.descriptor) {
            EXPECT_EQ(WriteDataDescriptor(e, out), 0);
            // Four 4-byte values: signature, CRC and the two sizes. Left out, each later offset
            // would point 16 bytes too early.
            offset += 16;
        }
        written.push_back(e);
    }
    // The directory begins where the last entry ended. The loop below moves offset on, so offset -
    // start is then the directory's size.
    uint32_t start = offset;
    for (ZipEntry *e : written) {
        EXPECT_EQ(WriteCentralHeader(e, out), 0);
        offset += 46 + e->nameLength + e->centralExtraLength + e->commentLength;
    }
    EXPECT_EQ(WriteEndRecord(static_cast<uint16_t>(written.size()), offset - start, start,
                             static_cast<uint16_t>(comment.size()), comment.c_str(), out),
              0);
    EXPECT_EQ(CloseStream(out), 0);
    // Released only now, because the central headers are written from the same entries after all
    // the local ones.
    for (ZipEntry *e : written) ReleaseZipEntry(e);
    return pztest::ReadFile(path);
}

// One entry for each shape the writers meet: stored, folder, deflated with a flag set, streamed
// with a descriptor, and one with extra fields and a comment. Other tests pick entries 0 and 4 by
// index, so their order matters.
std::vector<FixtureEntry> MixedEntries() {
    std::vector<FixtureEntry> entries(5);
    entries[0].name = "readme.txt";
    entries[0].data = "plain stored text\n";
    entries[1].name = "dir/";
    entries[1].externalAttributes = 0x10;
    entries[2].name = "dir/data.bin";
    entries[2].data = pztest::RandomBytes(3000, 7);
    entries[2].method = 8;
    entries[2].flags = 2;
    entries[3].name = "dir/streamed.bin";
    entries[3].data = pztest::RandomBytes(500, 8);
    entries[3].method = 8;
    entries[3].descriptor = true;
    entries[4].name = "extra.txt";
    entries[4].data = "with extra fields and a comment";
    // A tag "zz", the length 3 in little-endian order and three bytes of data. The literal is
    // split because a, b and c are hex digits and would be read as part of the \x00 escape; the
    // explicit 7 keeps the string from ending at the zero byte.
    entries[4].localExtra = std::string("zz\x03\x00" "abc", 7);
    entries[4].centralExtra = std::string("zz\x01\x00" "q", 5);
    entries[4].comment = "entry comment";
    return entries;
}

}  // namespace

TEST(RecordWriters, BytesEqualAnIndependentlyBuiltArchive) {
    pztest::TempDir dir;
    std::vector<FixtureEntry> entries = MixedEntries();
    std::string ours = WriteWithOurWriters(entries, dir / "ours.zip", "archive comment");
    EXPECT_EQ(ours, ziptest::BuildZip(entries, "archive comment"));
}

TEST(RecordWriters, PlainEntryHasHeadersOfExactlyTheFixedSizePlusName) {
    pztest::TempDir dir;
    FixtureEntry f;
    f.name = "abc";
    ZipEntry *e = EntryFor(f, 0);
    // A buffer attached with length 0 writes nothing.
    e->localExtra = CopyBytesOf("ignored");
    Stream *out = OpenStream((dir / "h").c_str(), "wb");
    ASSERT_EQ(WriteLocalHeader(e, out), 0);
    ASSERT_EQ(WriteCentralHeader(e, out), 0);
    CloseStream(out);
    // Released by hand and cleared, so that the release of the entry finds no stale pointer.
    FreeMemory(e->localExtra);
    e->localExtra = nullptr;
    ReleaseZipEntry(e);
    std::string bytes = pztest::ReadFile(dir / "h");
    // Two headers with the name in each: 30 + 3 + 46 + 3 = 82 bytes. The seven attached bytes
    // would show up here.
    ASSERT_EQ(bytes.size(), 30u + 3 + 46 + 3);
    EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04"));
    EXPECT_EQ(bytes.substr(30, 3), "abc");
    // With no data between the headers, the central one starts at 30 + 3 = 33.
    EXPECT_EQ(bytes.substr(33, 4), std::string("PK\x01\x02"));
    EXPECT_EQ(ziptest::GetU16(bytes, 4), 10);  // version needed of a stored entry
}

TEST(RecordWriters, EmptyArchiveIsTheEndRecordAloneAndReadsBack) {
    pztest::TempDir dir;
    std::string bytes = WriteWithOurWriters({}, dir / "empty.zip", "note");
    ASSERT_EQ(bytes.size(), 22u + 4);
    // In the end record the entry count is at 8, the directory's size at 12 and its start at 16;
    // all are zero for an empty archive.
    EXPECT_EQ(ziptest::GetU16(bytes, 8), 0);
    EXPECT_EQ(ziptest::GetU32(bytes, 12), 0u);
    EXPECT_EQ(ziptest::GetU32(bytes, 16), 0u);
    EXPECT_EQ(bytes.substr(22), "note");
    auto outcome = ziptest::ReadArchiveFile(dir / "empty.zip");
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(runState.entryCount, 0);
    EXPECT_EQ(runState.sortedEntries, nullptr);
    // Built with the stored length, so the check does not rely on a terminating zero.
    EXPECT_EQ(std::string(runState.archiveComment, runState.archiveCommentLength), "note");
    EXPECT_NO_WARNINGS(outcome);
    ziptest::ReleaseReader();
    EXPECT_EQ(pztest::CheckWithPython(dir / "empty.zip"), "");
}

TEST(RecordWriters, ShortWriteOfAnyByteStringIsReported) {
    pztest::TempDir dir;
    // Entry 4 has a name, both extra fields and a comment. A string of length 0 would write
    // nothing, and the write numbers below would no longer fit.
    FixtureEntry f = MixedEntries()[4];
    ZipEntry *e = EntryFor(f, 0);
    struct Case {
        const char *what;
        int writes;  // the write to fail: 1 is the fixed part
        int16_t (*write)(ZipEntry *, Stream *);
    };
    const Case cases[] = {
        {"local name", 2, [](ZipEntry *x, Stream *s) { return WriteLocalHeader(x, s); }},
        {"local extra", 3, [](ZipEntry *x, Stream *s) { return WriteLocalHeader(x, s); }},
        {"central name", 2, [](ZipEntry *x, Stream *s) { return WriteCentralHeader(x, s); }},
        {"central extra", 3, [](ZipEntry *x, Stream *s) { return WriteCentralHeader(x, s); }},
        {"entry comment", 4, [](ZipEntry *x, Stream *s) { return WriteCentralHeader(x, s); }},
        {"archive comment", 2,
         [](ZipEntry *, Stream *s) { return WriteEndRecord(0, 0, 0, 3, "abc", s); }},
    };
    for (const Case &c : cases) {
        Stream *out = OpenStream((dir / "w").c_str(), "wb");
        // Armed after the stream is open, so the count starts with the record's own writes.
        ArmFault(c.writes, 0);
        EXPECT_EQ(c.write(e, out), ERR_TEMP_FILE) << c.what;
        DisarmFault();
        CloseStream(out);
        // The same record is written again without a fault: the error came from the failed write
        // alone, and the entry is still usable. Mode "wb" empties the file first.
        out = OpenStream((dir / "w").c_str(), "wb");
        EXPECT_EQ(c.write(e, out), 0) << c.what;
        CloseStream(out);
    }
    ReleaseZipEntry(e);
}

TEST(RecordWriters, SharedExtraIsWrittenTwiceAndReleasedOnce) {
    pztest::TempDir dir;
    FixtureEntry f = MixedEntries()[4];
    ZipEntry *e = EntryFor(f, 0);
    // The entry's own central buffer has to go before the pointer is replaced, or nothing could
    // release it any more.
    FreeMemory(e->centralExtra);
    e->centralExtra = e->localExtra;
    e->centralExtraLength = e->localExtraLength;
    Stream *out = OpenStream((dir / "s").c_str(), "wb");
    WriteLocalHeader(e, out);
    WriteCentralHeader(e, out);
    CloseStream(out);
    std::string bytes = pztest::ReadFile(dir / "s");
    size_t localExtraAt = 30 + f.name.size();
    // No file data is written, so the central header follows the local extra field directly: 30 +
    // 9 + 7 = 46, then 46 + 9 more, which puts its extra field at 101.
    size_t centralExtraAt = 30 + f.name.size() + f.localExtra.size() + 46 + f.name.size();
    EXPECT_EQ(bytes.substr(localExtraAt, f.localExtra.size()), f.localExtra);
    EXPECT_EQ(bytes.substr(centralExtraAt, f.localExtra.size()), f.localExtra);
    ReleaseZipEntry(e);  // the sanitizer build catches a second release
}

TEST(RoundTrip, OurArchivesPassEveryReader) {
    pztest::TempDir dir;
    std::string path = dir / "round.zip";
    std::vector<FixtureEntry> entries = MixedEntries();
    WriteWithOurWriters(entries, path, "the archive comment");
    EXPECT_EQ(pztest::CheckWithPython(path), "");
    EXPECT_EQ(pztest::CheckWith7z(path), "");
    EXPECT_EQ(pztest::CheckWithUnzip(path), "");
    auto read = pztest::ReadWithPython(path);
    // Stops the test on a wrong count, as the loop below indexes both lists by the fixture's size.
    ASSERT_EQ(read.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(read[i].name, entries[i].name);
        EXPECT_EQ(read[i].data, entries[i].data);
    }

    auto outcome = ziptest::ReadArchiveFile(path, 0, 1);  // verbose checks on
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(runState.entryCount, entries.size());
    EXPECT_EQ(ziptest::EntryNames(), (std::vector<std::string>{"readme.txt", "dir/", "dir/data.bin",
                                                               "dir/streamed.bin", "extra.txt"}));
    // The fifth entry is the one that carries a comment.
    ZipEntry *last = runState.entryList->next->next->next->next;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(last->entryComment), last->commentLength),
              "entry comment");
    EXPECT_EQ(std::string(runState.archiveComment, runState.archiveCommentLength),
              "the archive comment");
    ziptest::ReleaseReader();
}

// The directory is written from records laid out in memory: each must be
// byte for byte the record the stream writer gives, zip64 values and a
// zip64 field among the entry's own (dropped and made again) included, and
// one that does not fit the room is not laid out at all.
TEST(RecordWriters, LaidOutCentralHeaderEqualsTheWrittenOne) {
    pztest::TempDir dir;
    std::vector<FixtureEntry> fixtures = MixedEntries();
    FixtureEntry zip64 = fixtures[4];
    zip64.name = "zip64.bin";
    // An old zip64 field (tag 1) between two other fields.
    zip64.centralExtra = std::string("zz\x01\x00" "q", 5) + std::string("\x01\x00\x08\x00", 4) +
                         std::string(8, '\x7F') + std::string("yy\x02\x00" "rs", 6);
    fixtures.push_back(zip64);
    FixtureEntry large = fixtures[0];
    large.name = "large-comment.txt";
    // The record comes to 46 + 17 + 60000 = 60063 bytes, nearly all of it comment, and still fits
    // the room of 70000.
    large.comment = std::string(60000, 'c');
    fixtures.push_back(large);
    for (size_t i = 0; i < fixtures.size(); ++i) {
        // No archive stands behind these offsets; they only give each record a different value to
        // carry.
        ZipEntry *e = EntryFor(fixtures[i], 1000 * static_cast<uint32_t>(i));
        if (fixtures[i].name == "zip64.bin") {
            // Set after EntryFor, which measures real data. Neither value fits in 32 bits, so both
            // have to go into a new zip64 field in place of the old one.
            e->uncompressedSize = uint64_t{5} << 32;
            e->localOffset = uint64_t{6} << 32;
        }
        std::string path = dir / ("c" + std::to_string(i));
        Stream *out = OpenStream(path.c_str(), "wb");
        ASSERT_EQ(WriteCentralHeader(e, out), 0);
        CloseStream(out);
        std::string written = pztest::ReadFile(path);
        ASSERT_EQ(written.size(), CentralHeaderLength(e)) << i;

        // The filler 0xEE makes a write past the end of the record visible.
        std::vector<uint8_t> room(70000, 0xEE);
        // Starts at a wrong value, so the call must set it.
        uint32_t length = 1;
        ASSERT_EQ(PutCentralHeader(e, room.data(), static_cast<uint32_t>(room.size()), &length), 0) << i;
        EXPECT_EQ(length, written.size()) << i;
        // Compared inside EXPECT_TRUE, so a failure does not print two records of up to 60000
        // bytes.
        EXPECT_TRUE(std::string(reinterpret_cast<char *>(room.data()), length) == written) << i;
        EXPECT_EQ(room[length], 0xEE) << i << ": nothing past the record";
        // One byte short of the record, or shorter than its fixed part.
        for (uint32_t short_room : {static_cast<uint32_t>(written.size() - 1), 10u}) {
            // Too little room is not an error: the code is 0 and the length 0, so a caller has to
            // look at the length to know whether a record was laid out. For readme.txt the record
            // is 46 + 10 = 56 bytes, tried here with 55 and 10.
            EXPECT_EQ(PutCentralHeader(e, room.data(), short_room, &length), 0) << i;
            EXPECT_EQ(length, 0u) << i;
        }
        ReleaseZipEntry(e);
    }
    // Extra fields past 65535 bytes once the zip64 field is added: refused
    // alike.
    ZipEntry *e = EntryFor(fixtures[0], 0);
    e->uncompressedSize = uint64_t{5} << 32;
    // The length bytes F8 FF are 0xFFF8, or 65528, so the field is 65532 bytes with its 4-byte
    // head. That still fits a 16-bit length, but leaves 3 bytes, fewer than the head of a zip64
    // field alone.
    std::string huge = "zz" + std::string("\xF8\xFF", 2) + std::string(0xFFF8, 'h');
    e->centralExtraLength = static_cast<uint16_t>(huge.size());
    e->centralExtra = CopyBytesOf(huge);
    // Far more than the record could need, so the refusal comes from the length of the extra
    // fields and not from the room, which would give code 0.
    std::vector<uint8_t> room(140000);
    uint32_t length = 0;
    EXPECT_EQ(PutCentralHeader(e, room.data(), static_cast<uint32_t>(room.size()), &length), ERR_TOO_BIG);
    Stream *out = OpenStream((dir / "big").c_str(), "wb");
    EXPECT_EQ(WriteCentralHeader(e, out), ERR_TOO_BIG);
    CloseStream(out);
    ReleaseZipEntry(e);
}
