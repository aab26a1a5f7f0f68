// Bit output: packs the encoder's bit fields least significant bit first,
// collects whole bytes in one 1024-byte buffer and writes it to the archive
// stream. Stored data goes straight from the caller's memory to the stream.
#include "deflate/engine_internal.h"
#include "platform/file_ops.h"

#include <cstdio>

BitWriterState bitWriter = {nullptr, 0, 0, 0};
uint8_t OutputBuffer[OUTPUT_BUFFER_SIZE];
InputReaderFunction InputReader = ReadSourceChunk;

void StartBitWriter(Stream *output) {
    bitWriter.archive = output;
    bitWriter.bitBuffer = 0;
    bitWriter.bitCount = 0;
    bitWriter.fill = 0;
    InputReader = ReadSourceChunk;
}

void DrainOutput() {
    if (bitWriter.fill != 0) {
        WriteStream(OutputBuffer, bitWriter.fill, bitWriter.archive);
        if (StreamHasError(bitWriter.archive)) runState.runError = ERR_WRITE;
    }
    bitWriter.fill = 0;
}

uint16_t MirrorBits(uint16_t code, uint16_t length) {
    uint32_t result = 0;
    for (uint16_t n = 0; n < length; ++n) {
        result = (result << 1) | (code & 1);
        code >>= 1;
    }
    return static_cast<uint16_t>(result);
}

void PadToByte() {
    if (bitWriter.bitCount > 8) {
        EmitWord(bitWriter.bitBuffer);
    } else if (bitWriter.bitCount > 0) {
        EmitByte(bitWriter.bitBuffer);
    }
    DrainOutput();
    bitWriter.bitBuffer = 0;
    bitWriter.bitCount = 0;
}

void WriteStoredBlock(const uint8_t *data, uint16_t length, bool withHeader) {
    PadToByte();
    if (withHeader) {
        EmitWord(length);
        EmitWord(static_cast<uint16_t>(~length));
    }
    DrainOutput();
    if (length != 0) {
        WriteStream(data, length, bitWriter.archive);
        if (StreamHasError(bitWriter.archive)) runState.runError = ERR_WRITE;
    }
}

uint16_t ArchiveRewindable() {
    if (SeekStream(bitWriter.archive, -1, SEEK_CUR) != 0) return 0;
    if (SeekStream(bitWriter.archive, 1, SEEK_CUR) != 0) return 0;
    return 1;
}
