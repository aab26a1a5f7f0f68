// Bit output: packs the encoder's bit fields least significant bit first,
// collects whole bytes in the engine's 1024-byte buffer and hands it to the
// entry's output. Stored data goes straight from the caller's memory to the
// output.
#include <cstdio>

#include "deflate/engine_internal.h"
#include "platform/file_ops.h"

namespace {

bool WriteToStream(void *context, const uint8_t *data, size_t count) {
    Stream *stream = static_cast<Stream *>(context);
    WriteStream(data, count, stream);
    return !StreamHasError(stream);
}

// Tests by doing: one byte back, then forward again, so a result of 1 leaves the position
// unchanged. With nothing written yet there is no byte to step back over.
uint16_t StreamRewindable(void *context) {
    Stream *stream = static_cast<Stream *>(context);
    if (SeekStream(stream, -1, SEEK_CUR) != 0) return 0;
    if (SeekStream(stream, 1, SEEK_CUR) != 0) return 0;
    return 1;
}

void Write(DeflateEngine *e, const uint8_t *data, size_t count) {
    // Counted before the write, so the total includes bytes whose write failed.
    e->bytesWritten += count;
    if (!e->output.write(e->output.context, data, count)) FailEngine(e, ERR_WRITE, nullptr);
}

}  // namespace

EntryOutput StreamOutput(Stream *stream) { return EntryOutput{stream, WriteToStream, StreamRewindable}; }

void StartBitWriter(DeflateEngine *e, EntryInput *input, const EntryOutput &output) {
    e->input = input;
    e->output = output;
    e->bytesWritten = 0;
    e->failure = 0;
    e->failureContext = nullptr;
    e->bits.bitBuffer = 0;
    e->bits.bitCount = 0;
    e->bits.fill = 0;
}

void DrainOutput(DeflateEngine *e) {
    if (e->bits.fill != 0) Write(e, e->outputBuffer, e->bits.fill);
    e->bits.fill = 0;
}

// Bytes already buffered go first to keep the order. Bits still in bitBuffer are not sent, so a
// caller that has some must pad first.
void WriteOutputBytes(DeflateEngine *e, const uint8_t *data, size_t count) {
    DrainOutput(e);
    if (count != 0) Write(e, data, count);
}

// 11 waiting bits go out as two bytes, 8 as one, 0 as none.
void PadToByte(DeflateEngine *e) {
    if (e->bits.bitCount > 8) {
        EmitWord(e, e->bits.bitBuffer);
    } else if (e->bits.bitCount > 0) {
        EmitByte(e, e->bits.bitBuffer);
    }
    DrainOutput(e);
    e->bits.bitBuffer = 0;
    e->bits.bitCount = 0;
}

void WriteStoredBlock(DeflateEngine *e, const uint8_t *data, uint16_t length, bool withHeader) {
    PadToByte(e);
    if (withHeader) {
        EmitWord(e, length);
        // The complement is cut back to 16 bits: length 5 is sent as 0x0005, then 0xFFFA.
        EmitWord(e, static_cast<uint16_t>(~length));
    }
    // The data bypasses the buffer, so the four header bytes must leave it first.
    DrainOutput(e);
    if (length != 0) Write(e, data, length);
}

uint16_t ArchiveRewindable(DeflateEngine *e) { return e->output.rewindable(e->output.context); }
