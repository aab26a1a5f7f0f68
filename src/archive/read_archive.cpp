// ReadArchive: opens the old archive, finds its first signature, hands the
// local entries and the central directory to their readers, then reports
// what surrounds the ZIP data and sorts the entries by name.
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/archive.h"
#include "archive/read_context.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "select/select.h"

constexpr size_t OLD_ARCHIVE_BUFFER = 65536;

uint16_t GetU16(const uint8_t *at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

uint32_t GetU32(const uint8_t *at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

SignatureKind ClassifySignature(const uint8_t *bytes) {
    if (bytes[0] != 0x50 || bytes[1] != 0x4B) return SIG_OTHER;
    if (bytes[2] == 0x03 && bytes[3] == 0x04) return SIG_LOCAL;
    if (bytes[2] == 0x01 && bytes[3] == 0x02) return SIG_CENTRAL;
    if (bytes[2] == 0x05 && bytes[3] == 0x06) return SIG_END;
    if (bytes[2] == 0x07 && bytes[3] == 0x08) return SIG_DESCRIPTOR;
    if (bytes[2] == 0x06 && bytes[3] == 0x06) return SIG_END64;
    if (bytes[2] == 0x06 && bytes[3] == 0x07) return SIG_LOCATOR;
    return SIG_OTHER;
}

int16_t ReadFailureCode(Stream *stream) {
    return StreamHasError(stream) ? ERR_READ : ERR_UNEXPECTED_EOF;
}

int16_t ScanToSignature(ReadContext *context, SignatureKind wanted, SignatureKind alsoWanted) {
    // Read a block at a time: the repair that measures every entry's data
    // passes each byte of the archive through here, gigabytes of them.
    uint8_t block[4096];
    context->signature = SIG_NONE;
    for (;;) {
        if (CancelRequested()) return ERR_INTERRUPTED;
        size_t got = ReadStream(block, sizeof block, context->stream);
        if (got == 0) break;
        size_t at = 0;
        for (;;) {
            const void *mark = std::memchr(block + at, 0x50, got - at);
            size_t next = mark ? static_cast<size_t>(static_cast<const uint8_t *>(mark) - block) : got;
            context->position += next - at;
            at = next;
            if (at + 4 > got) break;
            SignatureKind kind = ClassifySignature(block + at);
            if (kind == wanted || kind == alsoWanted) {
                std::memcpy(context->header, block + at, 4);
                context->signature = kind;
                // The stream stands just behind the signature.
                if (at + 4 < got && SeekStream(context->stream, static_cast<int64_t>(at + 4) - static_cast<int64_t>(got),
                                               SEEK_CUR) != 0)
                    return ReadFailureCode(context->stream);
                return 0;
            }
            ++context->position;
            ++at;
        }
        if (at == got) continue;
        // A 'P' too near the block's end to tell: at the end of the file it
        // starts no signature, else it is read again at the next block's start.
        if (got < sizeof block) break;
        if (SeekStream(context->stream, static_cast<int64_t>(at) - static_cast<int64_t>(got), SEEK_CUR) != 0)
            return ReadFailureCode(context->stream);
    }
    // A failing read is not the end of the file.
    return StreamHasError(context->stream) ? ERR_READ : 0;
}

void WarnFormatted(const char *detail, const char *format, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    Warn(text, detail);
}

namespace {

// Reads bytes until the first local header or end record signature; the
// position counter then holds the preamble's length.
int16_t FindFirstSignature(ReadContext *context) {
    int16_t code = ScanToSignature(context, SIG_LOCAL, SIG_END);
    if (code != 0) return code;
    runState.preambleLength = context->position;
    return 0;
}

uint64_t MeasureArchive(const char *name) {
    struct stat status;
    if (stat(name, &status) != 0 || !S_ISREG(status.st_mode)) return UINT64_MAX;
    return static_cast<uint64_t>(status.st_size);
}

int16_t SortEntries() {
    if (runState.entryCount == 0) return 0;
    ZipEntry **sorted =
        static_cast<ZipEntry **>(AllocMemory(sizeof(ZipEntry *) * runState.entryCount));
    if (!sorted) return ERR_MEMORY;
    uint32_t count = 0;
    for (ZipEntry *entry = runState.entryList; entry && count < runState.entryCount;
         entry = entry->next)
        sorted[count++] = entry;
    // Archives written in name order (as a recursive scan lists a tree) are
    // taken as they stand: the look costs one compare an entry, the sort
    // (12,758 entries) a fifth of reading the old archive. The order is
    // what a stable sort gives.
    uint32_t inOrder = 1;
    while (inOrder < count && CompareEntriesUp(&sorted[inOrder - 1], &sorted[inOrder]) <= 0) ++inOrder;
    if (inOrder < count) std::qsort(sorted, count, sizeof(ZipEntry *), CompareEntriesUp);
    runState.sortedEntries = sorted;
    return 0;
}

// Bytes after the end record and its comment: zeros (a file cut to a block
// size, space reserved ahead) are nothing, anything else may be a second
// archive joined to this one, which a rewrite would silently drop. Such a
// run is refused; a repair reads the file its own way.
int16_t CheckNothingFollows(Stream *stream) {
    for (;;) {
        int byte = GetStreamByte(stream);
        if (byte == 0) continue;
        if (byte < 0) return StreamHasError(stream) ? ERR_READ : 0;
        Warn("data after the end of the zip file: ", runState.archiveName);
        return ERR_STRUCTURE;
    }
}

int16_t ReadOpenArchive(ReadContext *context) {
    int16_t code = FindFirstSignature(context);
    if (code != 0) return code;
    code = ReadLocalEntries(context);
    if (code != 0) return code;
    if (runState.fixLevel >= 1) {
        // Nothing behind the last usable entry is trusted, but for the
        // attributes of the records there that name the entries kept.
        runState.centralStart = context->position;
        code = TakeCentralAttributes(context);
        if (code != 0) return code;
    } else {
        code = ReadCentralDirectory(context);
        if (code != 0) return code;
    }
    if (runState.preambleLength != 0) {
        char length[64];
        std::snprintf(length, sizeof length, " has a preamble of %llu bytes",
                      static_cast<unsigned long long>(runState.preambleLength));
        Warn(runState.archiveName, length);
    }
    return 0;
}

}  // namespace

int16_t ReadArchive() {
    runState.preambleLength = 0;
    runState.entryList = nullptr;
    runState.entryCount = 0;
    runState.sortedEntries = nullptr;
    runState.archiveComment = nullptr;
    runState.archiveCommentLength = 0;
    runState.centralStart = 0;

    const char *name = runState.archiveName;
    if (!name || name[0] == '\0' || std::strcmp(name, "-") == 0) return 0;
    Stream *stream = OpenStream(name, "rb");
    if (!stream) {
        // Only a missing archive is a new one. Taking an archive that exists
        // but cannot be read for a new one would replace it, losing its
        // entries.
        struct stat status;
        return stat(name, &status) == 0 ? ERR_READ : 0;
    }
    // The headers are read in large pieces: the C library's 4 KB made a read
    // call for every 30 or so small entries.
    if (SetStreamBuffer(stream, OLD_ARCHIVE_BUFFER) != 0) {
        CloseStream(stream);
        return ERR_MEMORY;
    }

    ReadContext context;
    std::memset(&context, 0, sizeof context);
    context.stream = stream;
    context.fileLength = UINT64_MAX;
    if (runState.fixLevel >= 1) context.fileLength = MeasureArchive(name);

    int16_t code = ReadOpenArchive(&context);
    if (code == 0 && runState.fixLevel == 0) code = CheckNothingFollows(stream);
    CloseStream(stream);
    if (code != 0) return code;
    return SortEntries();
}
