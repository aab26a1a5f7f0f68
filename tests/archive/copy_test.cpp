// CopyEntry and CopyBytes: exactly the entry's bytes (with its descriptor
// when it has one, with a fresh local header in fix-harder mode), the new
// position recorded, a short source copied without error, every failure
// reported with its code, and offsets past 4 GiB recorded in full.
#include <gtest/gtest.h>

#include "archive/archive.h"
#include "archive_fixtures.h"
#include "platform/fault.h"
#include "platform/file_ops.h"

using ziptest::FixtureEntry;

namespace {

struct CopyResult {
    int16_t code;
    std::string bytes;
};

// Copies the entry from source into a fresh file whose first outputOffset
// bytes are taken by a pretended preamble.
CopyResult CopyInto(const std::string &source, ZipEntry *entry, const std::string &target,
                    uint64_t startOffset, int32_t failOperation = 0, int32_t failAllocation = 0) {
    Stream *input = OpenStream(source.c_str(), "rb");
    Stream *output = OpenStream(target.c_str(), "wb");
    runState.outputOffset = startOffset;
    ArmFault(failOperation, failAllocation);
    int16_t code = CopyEntry(entry, input, output);
    DisarmFault();
    CloseStream(input);
    CloseStream(output);
    return {code, pztest::ReadFile(target)};
}

std::vector<FixtureEntry> Pair() {
    std::vector<FixtureEntry> entries(2);
    entries[0].name = "plain.txt";
    entries[0].data = pztest::RandomBytes(20000, 5);  // more than one copy buffer
    entries[0].localExtra = std::string("zz\x01\x00q", 5);
    entries[1].name = "streamed.bin";
    entries[1].data = "streamed data";
    entries[1].method = 8;
    entries[1].descriptor = true;
    return entries;
}

}  // namespace

TEST(CopyEntry, CopiesHeaderDataAndDescriptorExactly) {
    pztest::TempDir dir;
    ziptest::Layout l;
    std::string zip = ziptest::BuildZip(Pair(), "", &l);
    std::string path = dir / "source.zip";
    pztest::WriteFile(path, zip);
    ASSERT_EQ(ziptest::ReadArchiveFile(path).code, 0);
    ZipEntry *plain = runState.entryList;
    ZipEntry *streamed = plain->next;

    // Without bit 3: 30 + name + extra + data, nothing more.
    auto first = CopyInto(path, plain, dir / "out1", 1000);
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(first.bytes, zip.substr(l.local[0], l.local[1] - l.local[0]));
    EXPECT_EQ(first.bytes.size(), 30u + 9 + 5 + 20000);
    EXPECT_EQ(plain->localOffset, 1000u);
    EXPECT_EQ(runState.outputOffset, 1000u + first.bytes.size());

    // With bit 3 the 16 bytes of the descriptor travel along.
    auto second = CopyInto(path, streamed, dir / "out2", 7);
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.bytes, zip.substr(l.local[1], l.central[0] - l.local[1]));
    EXPECT_EQ(second.bytes.size(), 30u + 12 + 18 + 16);
    EXPECT_EQ(streamed->localOffset, 7u);
    ziptest::ReleaseReader();
}

TEST(CopyEntry, FixHarderWritesAFreshHeaderAndSkipsTheOldOne) {
    pztest::TempDir dir;
    ziptest::Layout l;
    auto entries = Pair();
    std::string zip = ziptest::BuildZip(entries, "", &l);
    ziptest::PutU32(zip, l.local[0] + 18, 12345);  // a wrong local size
    std::string path = dir / "source.zip";
    pztest::WriteFile(path, zip);
    ASSERT_EQ(ziptest::ReadArchiveFile(path, 2).code, 0);
    ZipEntry *plain = runState.entryList;
    ASSERT_EQ(plain->compressedSize, 20000u);
    auto copy = CopyInto(path, plain, dir / "out", 0);
    EXPECT_EQ(copy.code, 0);
    std::string expected = ziptest::BuildZip({entries[0]}).substr(0, 30 + 9 + 5 + 20000);
    EXPECT_EQ(copy.bytes, expected);
    EXPECT_EQ(runState.outputOffset, expected.size());

    ZipEntry *streamed = plain->next;
    auto second = CopyInto(path, streamed, dir / "out2", 0);
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.bytes, zip.substr(l.local[1], l.central[0] - l.local[1]));
    ziptest::ReleaseReader();
}

TEST(CopyEntry, ShortSourceIsCopiedAsFarAsItGoes) {
    pztest::TempDir dir;
    ziptest::Layout l;
    std::string zip = ziptest::BuildZip(Pair(), "", &l);
    std::string path = dir / "source.zip";
    pztest::WriteFile(path, zip);
    ASSERT_EQ(ziptest::ReadArchiveFile(path).code, 0);
    pztest::WriteFile(path, zip.substr(0, 100));
    auto copy = CopyInto(path, runState.entryList, dir / "out", 0);
    EXPECT_EQ(copy.code, 0);
    EXPECT_EQ(copy.bytes, zip.substr(0, 100));
    ziptest::ReleaseReader();
}

TEST(CopyEntry, FailuresGiveTheirCodes) {
    pztest::TempDir dir;
    std::string path = dir / "source.zip";
    pztest::WriteFile(path, ziptest::BuildZip(Pair()));
    ASSERT_EQ(ziptest::ReadArchiveFile(path).code, 0);
    ZipEntry *entry = runState.entryList;
    struct Case {
        const char *what;
        int32_t operation, allocation;
        int16_t code;
    };
    // Operation 1 is the positioning, 2 the first read, 3 the first write.
    const Case cases[] = {
        {"positioning fails", 1, 0, ERR_UNEXPECTED_EOF},
        {"read fails", 2, 0, ERR_READ},
        {"write fails", 3, 0, ERR_TEMP_FILE},
        {"no copy buffer", 0, 1, ERR_MEMORY},
    };
    for (const Case &c : cases) {
        entry->localOffset = 0;
        EXPECT_EQ(CopyInto(path, entry, dir / "out", 0, c.operation, c.allocation).code, c.code)
            << c.what;
    }
    runState.fixLevel = 2;
    entry->localOffset = 0;
    // Operation 1 writes the header's fixed part, 2 its name.
    EXPECT_EQ(CopyInto(path, entry, dir / "out", 0, 2, 0).code, ERR_TEMP_FILE)
        << "fresh header not written";
    ziptest::ReleaseReader();
}

TEST(CopyEntry, RecordsOffsetsAtAndPastFourGibibytesInFull) {
    pztest::TempDir dir;
    std::string path = dir / "source.zip";
    ziptest::Layout l;
    std::string zip = ziptest::BuildZip(Pair(), "", &l);
    pztest::WriteFile(path, zip);
    const std::string plainBytes = zip.substr(0, l.local[1]);
    // An entry that straddles 4 GiB, one that starts at the escape value
    // itself, and one far past it.
    for (uint64_t start : {0xFFFFFFFFull - 20000, 0xFFFFFFFFull, 5ull << 30}) {
        ASSERT_EQ(ziptest::ReadArchiveFile(path).code, 0);
        ZipEntry *entry = runState.entryList;
        auto copy = CopyInto(path, entry, dir / "out", start);
        EXPECT_EQ(copy.code, 0) << start;
        EXPECT_EQ(copy.bytes, plainBytes) << start;
        EXPECT_EQ(entry->localOffset, start);
        EXPECT_EQ(runState.outputOffset, start + plainBytes.size());
        ziptest::ReleaseReader();
    }
}

TEST(CopyBytes, CopiesTheCountAcrossBufferBoundaries) {
    pztest::TempDir dir;
    std::string data = pztest::RandomBytes(8192 * 2 + 5, 9);
    pztest::WriteFile(dir / "in", data);
    for (uint32_t count : {0u, 1u, 8192u, 8193u, 16389u, 20000u}) {
        Stream *input = OpenStream((dir / "in").c_str(), "rb");
        Stream *output = OpenStream((dir / "out").c_str(), "wb");
        EXPECT_EQ(CopyBytes(input, output, count), 0);
        CloseStream(input);
        CloseStream(output);
        EXPECT_EQ(pztest::ReadFile(dir / "out"), data.substr(0, count)) << count;
    }
}
