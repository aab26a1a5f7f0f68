// CRC-32 and the input reader: the standard checksum however the bytes are
// split, and the three line-end modes with their chunk-edge rules.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "deflate/crc32_paths.h"
#include "deflate/engine_internal.h"
#include "platform/fault.h"
#include "platform/file_ops.h"
#include "support/test_support.h"

namespace {

// Checks two things against zlib: the engine's CRC functions over generated bytes, and
// ReadSourceChunk over small temporary files. ZlibCrc gives the reference value for both.
// ReadThrough drives the reader to its end and gathers the pieces, checksum and count into a
// Chunks for the tests to compare. The checksum and count cover the bytes handed out after
// line-end conversion, not those in the file. The failed-read test drives the reader itself,
// because it must preset the counts and arm a fault between opening and reading.
uint32_t ZlibCrc(const std::string &bytes) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
}

TEST(Crc32, TableIsTheZipTable) {
    EXPECT_EQ(CrcTable[0], 0u);
    EXPECT_EQ(CrcTable[1], 0x77073096u);
    EXPECT_EQ(CrcTable[255], 0x2D02EF8Du);
}

TEST(Crc32, AnySplitGivesTheChecksumOfTheWhole) {
    std::mt19937 random(11);
    // The sizes sit on and beside 16, 64 and 256, and the last is longer than a 16-bit count can
    // hold.
    for (size_t size : {0u, 1u, 15u, 16u, 63u, 64u, 255u, 256u, 257u, 1000u, 4099u, 70001u}) {
        std::string bytes = pztest::RandomBytes(size, static_cast<uint32_t>(size));
        uint32_t value = 0;
        for (size_t at = 0; at < size;) {
            // A piece may be 0 bytes long; the loop then makes no progress that time and the
            // checksum must stay as it is.
            size_t piece = std::min<size_t>(size - at, random() % 700);
            // UpdateCrc takes and returns the finished checksum, starting at 0, so its result can
            // be passed straight back in. SliceCrc and FoldCrc below work on the raw register
            // instead: it starts as all ones and is inverted at the end.
            value = UpdateCrc(value, reinterpret_cast<const uint8_t *>(bytes.data()) + at, static_cast<uint32_t>(piece));
            at += piece;
        }
        EXPECT_EQ(value, ZlibCrc(bytes)) << size;
        // A count of 0 leaves the checksum as it was.
        EXPECT_EQ(UpdateCrc(value, reinterpret_cast<const uint8_t *>(""), 0), value);
    }
}

// Pieces summed apart, as the workers of a split entry sum its blocks, chain
// into the checksum of the whole, empty pieces and long ones included.
TEST(Crc32, ChainedPiecesGiveTheChecksumOfTheWhole) {
    std::string bytes = pztest::RandomBytes(300000, 41);
    const uint8_t *data = reinterpret_cast<const uint8_t *>(bytes.data());
    const struct {
        uint32_t first, second;
    } cases[] = {{0, 0}, {0, 5}, {5, 0}, {1, 1}, {3, 4}, {64, 255}, {1000, 65536}, {65536, 1000}, {100000, 199999}};
    for (const auto &c : cases) {
        uint32_t first = UpdateCrc(0, data, c.first);
        uint32_t second = UpdateCrc(0, data + c.first, c.second);
        EXPECT_EQ(ChainCrc(first, CrcShift(c.second), second), UpdateCrc(0, data, c.first + c.second))
            << c.first << " + " << c.second;
    }
    // Many pieces in turn, as the blocks of one entry.
    uint32_t chained = 0;
    std::mt19937 random(43);
    for (uint32_t at = 0; at < bytes.size();) {
        uint32_t piece = std::min<uint32_t>(static_cast<uint32_t>(bytes.size()) - at, random() % 40000);
        chained = ChainCrc(chained, CrcShift(piece), UpdateCrc(0, data + at, piece));
        at += piece;
    }
    EXPECT_EQ(chained, ZlibCrc(bytes));
    // Carrying a checksum over a + b bytes is carrying it over a, then b,
    // past 4 GiB too.
    const uint64_t lengths[] = {1, 7, 1ull << 31, (1ull << 32) + 3, 5ull << 33};
    for (uint64_t a : lengths)
        for (uint64_t b : lengths)
            EXPECT_EQ(ChainCrc(0x12345678u, CrcShift(a + b), 0),
                      ChainCrc(ChainCrc(0x12345678u, CrcShift(a), 0), CrcShift(b), 0))
                << a << " + " << b;
}

// The table path serves every processor; the folding path serves those that
// can fold. Each must give zlib's checksum at every length round a step and
// from every alignment, and carry a running register on.
TEST(Crc32, EachPathGivesTheChecksumAtEveryLengthAndAlignment) {
    // The 16 spare bytes let the longest piece start at the largest offset: 15 + 5000 stays within
    // 5016.
    std::string bytes = pztest::RandomBytes(5000 + 16, 29);
    const uint8_t *base = reinterpret_cast<const uint8_t *>(bytes.data());
    for (uint32_t offset = 0; offset < 16; offset += 5) {
        for (uint32_t size : {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 127u, 128u, 129u, 255u, 256u, 257u,
                              1023u, 4096u, 5000u}) {
            std::string piece = bytes.substr(offset, size);
            uint32_t expected = ZlibCrc(piece);
            EXPECT_EQ(~SliceCrc(0xFFFFFFFFu, base + offset, size), expected) << size << " at " << offset;
            // FoldCrc is tried only from 64 bytes up and only where the processor can fold;
            // shorter lengths are checked through SliceCrc alone.
            if (CarrylessFoldAvailable() && size >= 64) {
                EXPECT_EQ(~FoldCrc(0xFFFFFFFFu, base + offset, size), expected) << size << " at " << offset;
                // A register that has taken bytes before goes on from them.
                uint32_t head = SliceCrc(0xFFFFFFFFu, base, offset);
                // The head is passed on without inverting it. With offset 5 and size 64, the head
                // covers bytes 0 to 4, the fold bytes 5 to 68, and the result must be the checksum
                // of the first 69.
                EXPECT_EQ(~FoldCrc(head, base + offset, size), ZlibCrc(bytes.substr(0, offset + size)))
                    << size << " after " << offset;
            }
        }
    }
}

// Reads a whole file through ReadSourceChunk with the given mode and size.
struct Chunks {
    // One entry for each successful call, so a test can see where the chunks ended.
    std::vector<std::string> pieces;
    std::string all;
    uint32_t crc;
    uint32_t delivered;
};

// A failed read ends the loop just as the end of the input does, so it shows up only as missing
// bytes in the result.
Chunks ReadThrough(const std::string &content, int mode, uint16_t size) {
    pztest::TempDir dir;
    std::string name = dir / "in.txt";
    pztest::WriteFile(name, content);
    EntryInput input;
    StartEntryInput(&input, OpenInputFile(name.c_str()), static_cast<int16_t>(mode), nullptr, nullptr);
    Chunks chunks;
    std::vector<uint8_t> buffer(size);
    for (;;) {
        uint16_t got = ReadSourceChunk(&input, buffer.data(), size);
        // READ_CHUNK_FAILED is a marker and not a length, so it must be ruled out before got is
        // used as a byte count.
        if (got == 0 || got == READ_CHUNK_FAILED) break;
        chunks.pieces.emplace_back(reinterpret_cast<char *>(buffer.data()), got);
        chunks.all += chunks.pieces.back();
    }
    CloseInputFile(input.handle);
    chunks.crc = input.crc;
    chunks.delivered = static_cast<uint32_t>(input.delivered);
    return chunks;
}

struct LineEndCase {
    const char *what;
    std::string input;
    int mode;
    uint16_t size;
    std::string expected;
};

TEST(ReadSourceChunk, LineEndModes) {
    // The small sizes place the chunk ends. "ab\rc" with size 4 gives "abc" only if the first read
    // stops after the CR, one byte short of the size; otherwise the CR would lie inside the chunk
    // and stay. With size 2 a chunk can shrink to nothing, and the reader must then go on to the
    // next byte, since returning 0 would mean the end.
    const LineEndCase cases[] = {
        {"mode 0 passes bytes through", "a\r\nb\n\x1a", 0, 8192, "a\r\nb\n\x1a"},
        {"LF becomes CR LF", "a\nb", 1, 8192, "a\r\nb"},
        {"CR LF becomes CR CR LF", "\r\n", 1, 8192, "\r\r\n"},
        {"CR LF becomes LF", "a\r\nb", 2, 8192, "a\nb"},
        {"lone CR inside a chunk stays", "a\rb", 2, 8192, "a\rb"},
        {"CR at a chunk end is dropped", "ab\rc", 2, 4, "abc"},
        {"Ctrl-Z ending a chunk is dropped", "ab\x1a", 2, 8192, "ab"},
        {"Ctrl-Z elsewhere stays", "a\x1a" "b", 2, 8192, "a\x1a" "b"},
        {"a single CR is handed out", "\r", 2, 8192, "\r"},
        {"a chunk of only CR hands out the next byte", "a\rb", 2, 2, "ab"},
        {"a chunk of only Ctrl-Z does not end the input", "x\x1ay", 2, 2, "xy"},
    };
    for (const LineEndCase &c : cases) {
        Chunks chunks = ReadThrough(c.input, c.mode, c.size);
        EXPECT_EQ(chunks.all, c.expected) << c.what;
        // Counts converted bytes: "a\nb" is 3 bytes in the file but 4 delivered in mode 1.
        EXPECT_EQ(chunks.delivered, c.expected.size()) << c.what;
        EXPECT_EQ(chunks.crc, ZlibCrc(c.expected)) << c.what;
    }
}

TEST(ReadSourceChunk, ExpandingReadsAtMostHalfTheBuffer) {
    std::string content(10000, 'x');
    Chunks chunks = ReadThrough(content, 1, 8192);
    ASSERT_GE(chunks.pieces.size(), 2u);
    // Each byte could be an LF that grows to two, so only 8192 / 2 = 4096 are read at a time, even
    // when nothing grows.
    EXPECT_EQ(chunks.pieces[0].size(), 4096u);
    EXPECT_EQ(chunks.all, content);
    // All LFs: every chunk doubles and still fits the buffer.
    Chunks lines = ReadThrough(std::string(5000, '\n'), 1, 8192);
    EXPECT_EQ(lines.pieces[0].size(), 8192u);
    // The 5000 LFs are read as 4096 and 904, which become 8192 and 1808 bytes.
    EXPECT_EQ(lines.delivered, 10000u);
}

TEST(ReadSourceChunk, EmptyInputDeliversNothing) {
    Chunks chunks = ReadThrough("", 0, 8192);
    EXPECT_TRUE(chunks.pieces.empty());
    EXPECT_EQ(chunks.crc, 0u);
    EXPECT_EQ(chunks.delivered, 0u);
}

TEST(ReadSourceChunk, FailedReadLeavesCountsAlone) {
    pztest::TempDir dir;
    std::string name = dir / "in.bin";
    pztest::WriteFile(name, "hello");
    EntryInput input;
    StartEntryInput(&input, OpenInputFile(name.c_str()), 0, nullptr, nullptr);
    // Values other than 0 show both a count that was advanced and one that was reset.
    input.delivered = 7;
    input.crc = 0x1234;
    uint8_t buffer[64];
    // Armed after the file is open, so that the fault meets the read and not the open.
    ArmFault(1, 0);
    EXPECT_EQ(ReadSourceChunk(&input, buffer, sizeof buffer), READ_CHUNK_FAILED);
    DisarmFault();
    EXPECT_EQ(input.delivered, 7u);
    EXPECT_EQ(input.crc, 0x1234u);
    CloseInputFile(input.handle);
}

}  // namespace
