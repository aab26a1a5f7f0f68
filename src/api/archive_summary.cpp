// PZIPSummarize: what a finished archive holds, read from its own central
// directory, so that a host can print a summary line without a ZIP reader of
// its own. It trusts nothing in the file: every length is checked against the
// file before it is used, and a file that is not a sound archive gives a code.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/file_ops.h"
#include "platform/memory.h"
#include "pzip.h"

namespace {

// The end record is 22 bytes and may be followed by a comment of up to 65535.
const uint32_t END_RECORD_SIZE = 22;
const uint32_t END_SEARCH_SPAN = END_RECORD_SIZE + 65535;
const uint32_t CENTRAL_HEADER_SIZE = 46;

uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool HasSignature(const uint8_t *p, uint8_t third, uint8_t fourth) {
    return p[0] == 'P' && p[1] == 'K' && p[2] == third && p[3] == fourth;
}

// Where the central directory lies, as the end record tells it.
struct DirectoryPlace {
    int64_t start;
    uint32_t size;
};

// Reads count bytes at offset; false on a short read or an error.
bool ReadAt(Stream *stream, int64_t offset, void *buffer, size_t count) {
    if (SeekStream(stream, offset, SEEK_SET) != 0) return false;
    return ReadStream(buffer, count, stream) == count;
}

// Finds the end record by searching for its signature from the back of the
// file's tail. A candidate counts only when its comment fits in the file and
// its directory lies before it; a signature that happens to stand inside an
// archive comment fails those checks and the search goes on.
int16_t FindDirectory(Stream *stream, int64_t fileSize, DirectoryPlace *place) {
    if (fileSize < END_RECORD_SIZE) return ERR_MISSING_ZIP;
    uint32_t span = fileSize < END_SEARCH_SPAN ? static_cast<uint32_t>(fileSize) : END_SEARCH_SPAN;
    int64_t tailStart = fileSize - span;
    uint8_t *tail = static_cast<uint8_t *>(AllocMemory(span));
    if (!tail) return ERR_MEMORY;
    if (!ReadAt(stream, tailStart, tail, span)) {
        FreeMemory(tail);
        return ERR_READ;
    }
    int16_t result = ERR_STRUCTURE;
    for (uint32_t at = span - END_RECORD_SIZE + 1; at-- > 0;) {
        const uint8_t *record = tail + at;
        if (!HasSignature(record, 5, 6)) continue;
        int64_t recordOffset = tailStart + at;
        uint16_t commentLength = Get16(record + 20);
        uint32_t directorySize = Get32(record + 12);
        if (recordOffset + END_RECORD_SIZE + commentLength > fileSize) continue;
        if (directorySize > recordOffset) continue;
        // The directory ends where the end record begins; taking its start
        // from there also serves archives with data in front of them, whose
        // recorded offset is off by that data's length.
        place->start = recordOffset - directorySize;
        place->size = directorySize;
        result = 0;
        break;
    }
    FreeMemory(tail);
    return result;
}

// Walks the directory header by header, counting and summing.
int16_t WalkDirectory(Stream *stream, const DirectoryPlace &place, PzArchiveSummary *summary) {
    if (place.size > 0 && SeekStream(stream, place.start, SEEK_SET) != 0) return ERR_READ;
    uint64_t left = place.size;
    uint8_t header[CENTRAL_HEADER_SIZE];
    while (left > 0) {
        if (left < CENTRAL_HEADER_SIZE) return ERR_STRUCTURE;
        if (ReadStream(header, sizeof header, stream) != sizeof header)
            return StreamHasError(stream) ? ERR_READ : ERR_UNEXPECTED_EOF;
        if (!HasSignature(header, 1, 2)) return ERR_STRUCTURE;
        uint64_t variable = static_cast<uint64_t>(Get16(header + 28)) + Get16(header + 30) +
                            Get16(header + 32);
        if (CENTRAL_HEADER_SIZE + variable > left) return ERR_STRUCTURE;
        summary->entryCount++;
        summary->compressedBytes += Get32(header + 20);
        summary->uncompressedBytes += Get32(header + 24);
        left -= CENTRAL_HEADER_SIZE + variable;
        if (variable > 0 && SeekStream(stream, static_cast<int64_t>(variable), SEEK_CUR) != 0)
            return ERR_READ;
    }
    return 0;
}

}  // namespace

extern "C" PZIP_API int16_t PZIPSummarize(const char *archiveName, PzArchiveSummary *summary) {
    if (!archiveName || !summary) return ERR_ARGUMENTS;
    std::memset(summary, 0, sizeof *summary);
    // Only a regular file: a directory, a pipe or a device is no archive, and
    // opening a pipe could wait forever.
    struct stat status;
    if (stat(archiveName, &status) != 0) return ERR_MISSING_ZIP;
    if (!S_ISREG(status.st_mode)) return ERR_MISSING_ZIP;
    Stream *stream = OpenStream(archiveName, "rb");
    if (!stream) return ERR_NOT_FOUND;
    int16_t result = 0;
    int64_t fileSize = -1;
    if (SeekStream(stream, 0, SEEK_END) == 0) fileSize = TellStream(stream);
    if (fileSize < 0) result = ERR_READ;
    DirectoryPlace place = {0, 0};
    if (result == 0) result = FindDirectory(stream, fileSize, &place);
    if (result == 0) result = WalkDirectory(stream, place, summary);
    CloseStream(stream);
    if (result != 0) {
        std::memset(summary, 0, sizeof *summary);
        return result;
    }
    summary->archiveBytes = static_cast<uint64_t>(fileSize);
    return 0;
}
