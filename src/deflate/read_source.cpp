// Reading an entry's input: the one routine every byte passes through, so
// that the line-end conversion, the CRC, the byte count and the progress
// report always describe exactly the bytes the archive receives.
#include "deflate/engine_internal.h"
#include "platform/file_ops.h"

namespace {

constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;
constexpr uint8_t CTRL_Z = 0x1A;

// A plain read from the entry's input: bytes read, 0 at the end, or
// READ_CHUNK_FAILED.
uint16_t ReadRaw(EntryInput *input, uint8_t *buffer, uint16_t size) {
    if (size == 0) return 0;
    int64_t got = input->regularFile ? ReadRegularFile(input->handle, buffer, size)
                                     : ReadInputFile(input->handle, buffer, size);
    if (got < 0) {
        input->readFailed = true;
        return READ_CHUNK_FAILED;
    }
    input->taken += static_cast<uint64_t>(got);
    if (static_cast<uint32_t>(got) > input->chunkExtent) input->chunkExtent = static_cast<uint32_t>(got);
    return static_cast<uint16_t>(got);
}

// LF to CR LF. The bytes are read into the upper half and expanded towards
// the start; the write position can never pass the next byte to be read.
uint16_t ReadExpandingLineEnds(EntryInput *input, uint8_t *buffer, uint16_t size) {
    uint16_t half = size / 2;
    uint16_t got = ReadRaw(input, buffer + half, half);
    if (got == 0 || got == READ_CHUNK_FAILED) return got;
    input->chunkExtent = static_cast<uint32_t>(half) + got;
    const uint8_t *from = buffer + half;
    uint32_t out = 0;
    for (uint32_t i = 0; i < got; ++i) {
        uint8_t byte = from[i];
        if (byte == LF) buffer[out++] = CR;
        buffer[out++] = byte;
    }
    return static_cast<uint16_t>(out);
}

// CR LF to LF. One byte of room is kept for an LF sentinel, so that a CR at
// the end of the chunk is dropped like one before an LF.
uint16_t ReadDroppingCarriageReturns(EntryInput *input, uint8_t *buffer, uint16_t size) {
    for (;;) {
        uint16_t got = ReadRaw(input, buffer, size - 1);
        if (got == 0 || got == READ_CHUNK_FAILED) return got;
        buffer[got] = LF;
        if (got + 1u > input->chunkExtent) input->chunkExtent = got + 1u;
        uint32_t out = 0;
        for (uint32_t i = 0; i < got; ++i) {
            uint8_t byte = buffer[i];
            if (byte == CR && buffer[i + 1] == LF) continue;
            buffer[out++] = byte;
        }
        if (out == 0) {
            // The read gave a single CR: hand out the byte after it, or the
            // CR itself when the input has ended there.
            buffer[0] = CR;
            ReadRaw(input, buffer, 1);
            return 1;
        }
        if (buffer[out - 1] == CTRL_Z) --out;
        // A chunk that was nothing but the end-of-file mark must not read as
        // the end of the input while more may follow.
        if (out != 0) return static_cast<uint16_t>(out);
    }
}

}  // namespace

void StartEntryInput(EntryInput *input, int handle, int16_t lineEndMode, const EntryHooks *hooks, void *context) {
    input->handle = handle;
    input->lineEndMode = lineEndMode;
    input->regularFile = false;
    input->delivered = 0;
    input->taken = 0;
    input->readFailed = false;
    input->crc = 0;
    input->chunkExtent = 0;
    input->halt = 0;
    input->hooks = hooks;
    input->hookContext = context;
}

namespace {

// A chunk read, converted and counted; the CRC and the report are the
// caller's.
uint16_t ReadCounted(EntryInput *input, uint8_t *buffer, uint16_t size) {
    uint16_t count;
    input->chunkExtent = 0;
    // A cancelled run reads no further: the entry ends here and the caller
    // ends the run.
    if (CancelRequested()) return 0;
    if (input->lineEndMode == 0) {
        count = ReadRaw(input, buffer, size);
    } else if (input->lineEndMode == 1) {
        count = ReadExpandingLineEnds(input, buffer, size);
    } else {
        if (size < 2) return 0;
        count = ReadDroppingCarriageReturns(input, buffer, size);
    }
    if (count == 0 || count == READ_CHUNK_FAILED) return count;
    input->delivered += count;
    return count;
}

void ReportProgress(EntryInput *input) {
    if (input->hooks && input->hooks->progress && input->halt == 0)
        input->halt = input->hooks->progress(input->hookContext, input->taken);
}

}  // namespace

uint16_t ReadSourceChunk(EntryInput *input, uint8_t *buffer, uint16_t size) {
    uint16_t count = ReadCounted(input, buffer, size);
    if (count == 0 || count == READ_CHUNK_FAILED) return count;
    input->crc = UpdateCrc(input->crc, buffer, count);
    ReportProgress(input);
    return count;
}

uint16_t ReadSourceChunkWithoutCrc(EntryInput *input, uint8_t *buffer, uint16_t size) {
    uint16_t count = ReadCounted(input, buffer, size);
    if (count == 0 || count == READ_CHUNK_FAILED) return count;
    ReportProgress(input);
    return count;
}
