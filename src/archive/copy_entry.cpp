// Copying an unchanged entry from the old archive to the new one, and the
// byte copier under it (also used for the old archive's preamble).
#include <cstdio>

#include "archive/archive.h"
#include "platform/file_ops.h"
#include "platform/memory.h"

namespace {
const uint32_t COPY_BUFFER_SIZE = 8192;
}

int16_t CopyBytes(Stream *input, Stream *output, uint64_t count) {
    uint8_t *buffer = static_cast<uint8_t *>(AllocMemory(COPY_BUFFER_SIZE));
    if (!buffer) return ERR_MEMORY;
    uint64_t copied = 0;
    while (copied < count) {
        if (CancelRequested()) {
            FreeMemory(buffer);
            return ERR_INTERRUPTED;
        }
        size_t want = count - copied < COPY_BUFFER_SIZE ? static_cast<size_t>(count - copied) : COPY_BUFFER_SIZE;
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
        copied += got;
    }
    FreeMemory(buffer);
    return 0;
}

int16_t CopyEntry(ZipEntry *entry, Stream *input, Stream *output) {
    // The header as it stands in the old archive; its extra fields (a zip64
    // field among them) are copied with it, byte for byte.
    const uint32_t headerLength = 30u + entry->nameLength + entry->localExtraLength;
    // On a run that aligns stored entries, a stored entry whose data would
    // land off the boundary at its new place gets a new local header padded
    // to it; one already on it is copied as it is.
    // (A repair that writes every header anew judges by the new one.)
    uint32_t placedHeader = runState.fixLevel >= 2 ? LocalHeaderLength(entry) : headerLength;
    bool realign = runState.settings.alignment != 0 && entry->method == 0 &&
                   !DataIsAligned(runState.outputOffset + placedHeader);
    if (realign) {
        int16_t result = AlignLocalData(entry, runState.outputOffset, &realign);
        if (result != 0) return result;
    }
    const bool freshHeader = runState.fixLevel >= 2 || realign;
    uint64_t length = entry->compressedSize + (freshHeader ? 0 : headerLength);
    if (entry->localFlags & 0x0008) length += DescriptorLength(entry);

    uint64_t from = entry->localOffset;
    uint32_t writtenHeader = 0;
    if (freshHeader) {
        // The sizes found by scanning go into a new local header; only the
        // data is taken over.
        writtenHeader = LocalHeaderLength(entry);
        int16_t result = WriteLocalHeader(entry, output);
        if (result != 0) return result;
        from += headerLength;
    }
    if (SeekStream(input, static_cast<int64_t>(from), SEEK_SET) != 0)
        return StreamHasError(input) ? ERR_READ : ERR_UNEXPECTED_EOF;
    entry->localOffset = runState.outputOffset;
    runState.outputOffset += writtenHeader + length;
    return CopyBytes(input, output, length);
}
