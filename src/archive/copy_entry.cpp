// Copying an unchanged entry from the old archive to the new one, and the
// byte copier under it (also used for the old archive's preamble).
#include <cstdio>

#include "archive/archive.h"
#include "platform/file_ops.h"
#include "platform/memory.h"

namespace {
const uint32_t COPY_BUFFER_SIZE = 8192;
}

int16_t CopyBytes(Stream *input, Stream *output, uint32_t count) {
    uint8_t *buffer = static_cast<uint8_t *>(AllocMemory(COPY_BUFFER_SIZE));
    if (!buffer) return ERR_MEMORY;
    uint32_t copied = 0;
    while (copied < count) {
        if (CancelRequested()) {
            FreeMemory(buffer);
            return ERR_INTERRUPTED;
        }
        uint32_t want = count - copied < COPY_BUFFER_SIZE ? count - copied : COPY_BUFFER_SIZE;
        size_t got = ReadStream(buffer, want, input);
        if (got == 0) {
            if (StreamHasError(input)) {
                FreeMemory(buffer);
                return ERR_READ;
            }
            break;  // an input shorter than asked for simply ends the copy
        }
        if (WriteStream(buffer, got, output) != got) {
            FreeMemory(buffer);
            return ERR_TEMP_FILE;
        }
        copied += static_cast<uint32_t>(got);
    }
    FreeMemory(buffer);
    return 0;
}

int16_t CopyEntry(ZipEntry *entry, Stream *input, Stream *output) {
    const uint32_t headerLength = 30u + entry->nameLength + entry->localExtraLength;
    const bool freshHeader = runState.fixLevel >= 2;
    uint64_t length = static_cast<uint64_t>(entry->compressedSize) + (freshHeader ? 0 : headerLength);
    if (entry->localFlags & 0x0008) length += 16;
    // The new archive's offsets are 32 bits wide: an entry that would end at
    // 4 GiB or beyond is refused rather than recorded with a wrapped offset.
    if (static_cast<uint64_t>(runState.outputOffset) + (freshHeader ? headerLength : 0) + length >
        UINT32_MAX) {
        Warn("zip file would reach 4 GiB, which the format cannot hold, at ", entry->storedName);
        return ERR_TOO_BIG;
    }

    uint64_t from = entry->localOffset;
    if (freshHeader) {
        // The sizes found by scanning go into a new local header; only the
        // data is taken over.
        if (WriteLocalHeader(entry, output) != 0) return ERR_TEMP_FILE;
        from += headerLength;
    }
    if (SeekStream(input, static_cast<int64_t>(from), SEEK_SET) != 0)
        return StreamHasError(input) ? ERR_READ : ERR_UNEXPECTED_EOF;
    entry->localOffset = runState.outputOffset;
    if (freshHeader) runState.outputOffset += headerLength;
    runState.outputOffset += static_cast<uint32_t>(length);
    return CopyBytes(input, output, static_cast<uint32_t>(length));
}
