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
// The zip64 end record (56 bytes without its extensible data) and its
// locator (20 bytes), which stands right in front of the end record.
const uint32_t ZIP64_END_SIZE = 56;
const uint32_t ZIP64_LOCATOR_SIZE = 20;
const uint32_t ESCAPE32 = 0xFFFFFFFF;

uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t Get64(const uint8_t *p) { return static_cast<uint64_t>(Get32(p)) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }

bool HasSignature(const uint8_t *p, uint8_t third, uint8_t fourth) {
    return p[0] == 'P' && p[1] == 'K' && p[2] == third && p[3] == fourth;
}

// Where the central directory lies, as the end record tells it.
struct DirectoryPlace {
    int64_t start;
    uint64_t size;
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
// The zip64 end record that the locator in front of the end record at
// recordOffset points to: 1 when it gives the directory's place, 0 when
// there is no locator, or an error code (negated).
int16_t FindZip64Directory(Stream *stream, int64_t recordOffset, DirectoryPlace *place) {
    if (recordOffset < ZIP64_LOCATOR_SIZE + ZIP64_END_SIZE) return 0;
    uint8_t locator[ZIP64_LOCATOR_SIZE];
    if (!ReadAt(stream, recordOffset - ZIP64_LOCATOR_SIZE, locator, sizeof locator)) return -ERR_READ;
    if (!HasSignature(locator, 6, 7)) return 0;
    // Where the record is found counts, not the offset it was written with:
    // data in front of the archive shifts every offset.
    int64_t endOffset = recordOffset - ZIP64_LOCATOR_SIZE - ZIP64_END_SIZE;
    uint8_t record[ZIP64_END_SIZE];
    if (!ReadAt(stream, endOffset, record, sizeof record) || !HasSignature(record, 6, 6)) {
        uint64_t written = Get64(locator + 8);
        if (written > static_cast<uint64_t>(endOffset) ||
            !ReadAt(stream, static_cast<int64_t>(written), record, sizeof record) ||
            !HasSignature(record, 6, 6))
            return -ERR_STRUCTURE;
        endOffset = static_cast<int64_t>(written);
    }
    uint64_t size = Get64(record + 40);
    if (size > static_cast<uint64_t>(endOffset)) return -ERR_STRUCTURE;
    place->start = endOffset - static_cast<int64_t>(size);
    place->size = size;
    return 1;
}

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
        int16_t zip64 = FindZip64Directory(stream, recordOffset, place);
        if (zip64 < 0) {
            result = static_cast<int16_t>(-zip64);
            break;
        }
        if (zip64 == 1) {
            result = 0;
            break;
        }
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

// The sizes a central header's zip64 field holds for those that read
// 0xFFFFFFFF, in the order of the format; a size without one stays as read.
void TakeZip64Sizes(const uint8_t *extra, uint32_t length, uint64_t *uncompressed, uint64_t *compressed) {
    for (uint32_t at = 0; at + 4 <= length;) {
        uint32_t size = Get16(extra + at + 2);
        if (at + 4 + size > length) return;
        if (Get16(extra + at) == 1) {
            uint32_t field = at + 4;
            uint64_t *values[] = {uncompressed, compressed};
            for (uint64_t *value : values) {
                if (*value != ESCAPE32) continue;
                if (field + 8 > at + 4 + size) return;
                *value = Get64(extra + field);
                field += 8;
            }
            return;
        }
        at += 4 + size;
    }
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
        uint64_t compressed = Get32(header + 20);
        uint64_t uncompressed = Get32(header + 24);
        uint16_t nameLength = Get16(header + 28);
        uint16_t extraLength = Get16(header + 30);
        left -= CENTRAL_HEADER_SIZE + variable;
        if (compressed == ESCAPE32 || uncompressed == ESCAPE32) {
            if (nameLength > 0 && SeekStream(stream, nameLength, SEEK_CUR) != 0) return ERR_READ;
            uint8_t extra[65535];
            if (ReadStream(extra, extraLength, stream) != extraLength) return ERR_READ;
            TakeZip64Sizes(extra, extraLength, &uncompressed, &compressed);
            variable -= nameLength + extraLength;
        }
        summary->compressedBytes += compressed;
        summary->uncompressedBytes += uncompressed;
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
    bool notRegular = false;
    Stream *stream = OpenArchiveStream(archiveName, "rb", &notRegular);
    if (!stream) return notRegular ? ERR_MISSING_ZIP : ERR_NOT_FOUND;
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
