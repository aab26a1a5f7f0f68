// Where the old archive's ZIP data starts, as readers find it: the end
// record at the end of the file (only zero bytes may follow it and its
// comment), the directory as long as the record says right in front of it,
// and the first entry where the directory's first record says, counted from
// where the offsets turn out to count from. The reader walks from the first
// signature in the file; a stub in front (a self-extractor's code) may hold
// those four bytes itself, and this is the place to walk from then.
#include <cstdio>
#include <cstring>

#include "archive/read_context.h"
#include "platform/file_ops.h"
#include "platform/memory.h"

namespace {

constexpr uint64_t END_LENGTH = END_RECORD_LENGTH;
constexpr uint64_t MOST_COMMENT = 0xFFFF;

uint64_t GetU64(const uint8_t *at) {
    return static_cast<uint64_t>(GetU32(at)) | (static_cast<uint64_t>(GetU32(at + 4)) << 32);
}

// Reads length bytes at the file offset; 1 read, 0 not there, or a negated
// read failure code.
int16_t ReadAt(Stream *stream, uint64_t at, uint8_t *bytes, size_t length) {
    if (SeekStream(stream, static_cast<int64_t>(at), SEEK_SET) != 0 || ReadStream(bytes, length, stream) != length)
        return StreamHasError(stream) ? -ERR_READ : 0;
    return 1;
}

// The last end record of the tail whose comment reaches the end of the file
// or zero bytes that do; its index in the tail, or -1.
int64_t FindEndRecord(const uint8_t *tail, uint64_t length) {
    for (uint64_t at = length - END_LENGTH + 1; at-- > 0;) {
        if (ClassifySignature(tail + at) != SIG_END) continue;
        uint64_t end = at + END_LENGTH + GetU16(tail + at + END_COMMENT_LENGTH);
        if (end > length) continue;
        bool zeros = true;
        for (uint64_t k = end; k < length && zeros; ++k) zeros = tail[k] == 0;
        if (zeros) return static_cast<int64_t>(at);
    }
    return -1;
}

// From the end record at index found of the tail (which starts at file
// offset tailStart): the first entry's offset. 1 found, 0 none, or a negated
// read failure code.
int16_t FollowEndRecord(Stream *stream, const uint8_t *tail, uint64_t tailStart, uint64_t found,
                        uint64_t *start) {
    const uint8_t *end = tail + found;
    uint64_t count = GetU16(end + END_COUNT_TOTAL);
    uint64_t size = GetU32(end + END_DIRECTORY_SIZE);
    uint64_t offset = GetU32(end + END_DIRECTORY_OFFSET);
    uint64_t directoryEnd = tailStart + found;
    if (found >= ZIP64_LOCATOR_LENGTH + ZIP64_END_LENGTH &&
        ClassifySignature(end - ZIP64_LOCATOR_LENGTH) == SIG_LOCATOR) {
        const uint8_t *record = end - ZIP64_LOCATOR_LENGTH - ZIP64_END_LENGTH;
        if (ClassifySignature(record) != SIG_END64) return 0;
        count = GetU64(record + ZIP64_END_COUNT_TOTAL);
        size = GetU64(record + ZIP64_END_DIRECTORY_SIZE);
        offset = GetU64(record + ZIP64_END_DIRECTORY_OFFSET);
        directoryEnd -= ZIP64_LOCATOR_LENGTH + ZIP64_END_LENGTH;
    }
    if (size > directoryEnd || offset > directoryEnd - size) return 0;
    uint64_t directory = directoryEnd - size;
    uint64_t base = directory - offset;
    if (count == 0) {
        // An empty archive starts with its end record.
        if (size != 0 || directoryEnd != tailStart + found) return 0;
        *start = directory;
        return 1;
    }
    uint8_t central[CENTRAL_HEADER_LENGTH];
    int16_t read = ReadAt(stream, directory, central, sizeof central);
    if (read != 1) return read;
    if (ClassifySignature(central) != SIG_CENTRAL) return 0;
    uint64_t first = GetU32(central + CENTRAL_LOCAL_OFFSET);
    // An offset in a zip64 field is left to the walk from the first signature.
    if (first == UINT32_MAX || first > directory - base) return 0;
    uint8_t signature[SIGNATURE_LENGTH];
    read = ReadAt(stream, first + base, signature, sizeof signature);
    if (read != 1) return read;
    if (ClassifySignature(signature) != SIG_LOCAL) return 0;
    *start = first + base;
    return 1;
}

}  // namespace

int16_t FindStartFromEnd(Stream *stream, uint64_t fileLength, uint64_t *start, bool *found) {
    *found = false;
    if (fileLength < END_LENGTH) return 0;
    uint64_t length = fileLength < END_LENGTH + MOST_COMMENT ? fileLength : END_LENGTH + MOST_COMMENT;
    uint64_t tailStart = fileLength - length;
    uint8_t *tail = static_cast<uint8_t *>(AllocMemory(static_cast<size_t>(length)));
    if (!tail) return ERR_MEMORY;
    int16_t read = ReadAt(stream, tailStart, tail, static_cast<size_t>(length));
    if (read == 1) {
        int64_t at = FindEndRecord(tail, length);
        if (at >= 0) read = FollowEndRecord(stream, tail, tailStart, static_cast<uint64_t>(at), start);
        else read = 0;
    }
    FreeMemory(tail);
    if (read < 0) return static_cast<int16_t>(-read);
    *found = read == 1;
    return 0;
}
