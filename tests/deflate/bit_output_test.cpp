// Bit output: fields packed least significant bit first, the output buffer's
// draining points, stored blocks and the repositioning test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "deflate/engine_internal.h"
#include "engine_harness.h"
#include "platform/fault.h"
#include "platform/file_ops.h"
#include "support/test_support.h"

namespace {

// Runs writes through a bit writer on a fresh file and returns the bytes.
std::string Written(const std::function<void(DeflateEngine *, Stream *)> &writes) {
    // Runs the callback at once and reads the file back only after the stream is closed, so the
    // result is the finished file. Bytes the callback leaves in the engine's own buffer are not
    // drained here: a callback that wants them in the result must end with a call that writes them
    // out, such as PadToByte.
    pztest::TempDir dir;
    std::string name = dir / "out.bin";
    Stream *stream = OpenStream(name.c_str(), "wb");
    pztest::ScopedEngine engine;
    StartBitWriter(engine.get(), nullptr, StreamOutput(stream));
    writes(engine.get(), stream);
    CloseStream(stream);
    return pztest::ReadFile(name);
}

// Takes ints and appends them one by one, so zero bytes are kept; a plain string literal would end
// at the first one.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

TEST(BitOutput, FieldsArePackedFromBitZero) {
    EXPECT_EQ(Written([](DeflateEngine *e, Stream *) {
                  // 0x5 fills bits 0 to 2 and 0x13 shifted by 3 is 0x98, together 0x9D. The 16-bit
                  // field then starts on a byte boundary and goes out low byte first: CD, AB.
                  PutBits(e, 0x5, 3);
                  PutBits(e, 0x13, 5);
                  PutBits(e, 0xABCD, 16);
                  PadToByte(e);
              }),
              Bytes({0x9D, 0xCD, 0xAB}));
    EXPECT_EQ(Written([](DeflateEngine *e, Stream *) {
                  PutBits(e, 0x5, 3);
                  PutBits(e, 0x13, 5);
                  PadToByte(e);
              }),
              Bytes({0x9D}));
    // Pending bits are padded with zeros to the byte.
    EXPECT_EQ(Written([](DeflateEngine *e, Stream *) {
                  PutBits(e, 0x1, 1);
                  PadToByte(e);
              }),
              Bytes({0x01}));
}

TEST(BitOutput, FullBitBufferIsEmittedWhole) {
    EXPECT_EQ(Written([](DeflateEngine *e, Stream *) {
                  PutBits(e, 0x1234, 16);
                  // Sixteen bits fill the bit buffer but stay in it; the next field pushes them
                  // out as 34 12 and leaves its own 3 bits pending.
                  EXPECT_EQ(e->bits.bitCount, 16u);
                  PutBits(e, 0x7, 3);
                  EXPECT_EQ(e->bits.bitCount, 3u);
                  PadToByte(e);
              }),
              Bytes({0x34, 0x12, 0x07}));
}

TEST(BitOutput, StoredBlockHeaders) {
    // An empty block is just its length 0 and the complement 0xFFFF, each low byte first.
    EXPECT_EQ(Written([](DeflateEngine *e, Stream *) { WriteStoredBlock(e, reinterpret_cast<const uint8_t *>(""), 0, true); }),
              Bytes({0x00, 0x00, 0xFF, 0xFF}));
    std::string data = pztest::RandomBytes(65535, 3);
    std::string out = Written([&](DeflateEngine *e, Stream *) {
        // The three header bits are padded to the byte 0x01 before the length, here 65535, the
        // most a 16-bit length can hold.
        PutBits(e, 1, 3);
        WriteStoredBlock(e, reinterpret_cast<const uint8_t *>(data.data()), 65535, true);
    });
    EXPECT_EQ(out.substr(0, 5), Bytes({0x01, 0xFF, 0xFF, 0x00, 0x00}));
    EXPECT_TRUE(out.substr(5) == data);
    // Without the header only the raw bytes reach the archive.
    EXPECT_EQ(Written([](DeflateEngine *e, Stream *) { WriteStoredBlock(e, reinterpret_cast<const uint8_t *>("abc"), 3, false); }), "abc");
}

TEST(BitOutput, TwoBytesDoNotFitBehind1023) {
    Written([](DeflateEngine *e, Stream *stream) {
        for (int n = 0; n < 1023; ++n) EmitByte(e, n);
        EXPECT_EQ(TellStream(stream), 0);
        // The word goes in whole: the 1023 waiting bytes are drained first, then its two bytes
        // start the buffer again.
        EmitWord(e, 0xBEEF);
        EXPECT_EQ(TellStream(stream), 1023);
        EXPECT_EQ(e->bits.fill, 2u);
    });
}

TEST(BitOutput, MirrorBitsReversesTheLowBits) {
    EXPECT_EQ(MirrorBits(0x1, 3), 0x4);
    // 1101 turns into 1011; only the given number of low bits takes part.
    EXPECT_EQ(MirrorBits(0xD, 4), 0xB);
    EXPECT_EQ(MirrorBits(0x30, 8), 0x0C);
    EXPECT_EQ(MirrorBits(0x7FFF, 15), 0x7FFF);
}

TEST(BitOutput, FailedWriteFailsTheEntryForTheDriverToReport) {
    Written([](DeflateEngine *e, Stream *) {
        // Leaves two bytes waiting, so that the drain has something to write and meets the armed
        // fault.
        EmitWord(e, 1);
        ArmFault(1, 0);
        DrainOutput(e);
        DisarmFault();
        EXPECT_EQ(e->failure, ERR_WRITE);
        EXPECT_EQ(e->failureContext, nullptr);
        EXPECT_EQ(runState.runError, 0);
    });
}

TEST(BitOutput, RewindableOnlyWhenTheStreamSeeks) {
    Written([](DeflateEngine *e, Stream *stream) {
        WriteStream("ab", 2, stream);
        EXPECT_EQ(ArchiveRewindable(e), 1);
        // The test must leave the position where it was, or later output would land in the wrong
        // place.
        EXPECT_EQ(TellStream(stream), 2);
    });
    pztest::TempDir dir;
    std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string drained;
    // Opening a FIFO for writing blocks until a reader opens it, so the reader needs its own
    // thread, started first.
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        drained.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    Stream *pipe = OpenStream(fifo.c_str(), "wb");
    ASSERT_NE(pipe, nullptr);
    pztest::ScopedEngine engine;
    StartBitWriter(engine.get(), nullptr, StreamOutput(pipe));
    WriteStream("ab", 2, pipe);
    EXPECT_EQ(ArchiveRewindable(engine.get()), 0);
    // Closing ends the reader's input; joining before that would wait forever, and drained may be
    // read only after the join.
    CloseStream(pipe);
    reader.join();
    EXPECT_EQ(drained, "ab");
}

}  // namespace
