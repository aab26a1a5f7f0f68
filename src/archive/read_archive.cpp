// ReadArchive: opens the old archive, finds its first signature (or, past a
// stub that holds one, the first entry as readers find it from the end),
// hands the local entries and the central directory to their readers, then
// reports what surrounds the ZIP data and sorts the entries by name.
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

SignatureKind ClassifySignature(const uint8_t *bytes) {
    switch (GetU32(bytes)) {
    case LOCAL_SIGNATURE: return SIG_LOCAL;
    case CENTRAL_SIGNATURE: return SIG_CENTRAL;
    case END_SIGNATURE: return SIG_END;
    case DESCRIPTOR_SIGNATURE: return SIG_DESCRIPTOR;
    case ZIP64_END_SIGNATURE: return SIG_END64;
    case ZIP64_LOCATOR_SIGNATURE: return SIG_LOCATOR;
    default: return SIG_OTHER;
    }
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
// size, space reserved ahead) hold nothing, and are only told of, as the
// rewrite drops them; anything else may be a second archive joined to this
// one, which a rewrite would silently drop. Such a run is refused; a repair
// reads the file its own way.
int16_t CheckNothingFollows(Stream *stream) {
    bool zeros = false;
    for (;;) {
        int byte = GetStreamByte(stream);
        if (byte == 0) {
            zeros = true;
            continue;
        }
        if (byte < 0) {
            if (StreamHasError(stream)) return ERR_READ;
            if (zeros) Warn("garbage at end of zip file ignored", "");
            return 0;
        }
        Warn("data after the end of the zip file: ", runState.archiveName);
        return ERR_STRUCTURE;
    }
}

// The walk starts at the first signature found byte by byte, or at a place
// found from the end of the file.
constexpr uint64_t FIRST_SIGNATURE = UINT64_MAX;

int16_t StartWalk(ReadContext *context, uint64_t start) {
    context->position = 0;
    context->offsetBase = 0;
    context->baseKnown = false;
    context->signature = SIG_NONE;
    if (SeekStream(context->stream, start == FIRST_SIGNATURE ? 0 : static_cast<int64_t>(start), SEEK_SET) != 0)
        return ReadFailureCode(context->stream);
    if (start == FIRST_SIGNATURE) return FindFirstSignature(context);
    context->position = start;
    if (ReadStream(context->header, 4, context->stream) != 4) return ReadFailureCode(context->stream);
    context->signature = ClassifySignature(context->header);
    runState.preambleLength = start;
    return 0;
}

// Drops what a walk read.
void ForgetWalk() {
    ReleaseEntryList();
    FreeMemory(runState.archiveComment);
    runState.archiveComment = nullptr;
    runState.archiveCommentLength = 0;
    runState.preambleLength = 0;
    runState.offsetBase = 0;
    runState.centralStart = 0;
}

int16_t ReadOpenArchive(ReadContext *context, uint64_t start) {
    int16_t code = StartWalk(context, start);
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
    runState.offsetBase = context->offsetBase;
    if (runState.preambleLength != 0) {
        char length[96];
        std::snprintf(length, sizeof length, " has a preamble of %llu bytes%s",
                      static_cast<unsigned long long>(runState.preambleLength),
                      runState.fixLevel >= 1 ? " (the repaired archive is written without it)" : "");
        Warn(runState.archiveName, length);
    }
    return 0;
}

// Where to walk from. Readers find the first entry from the end record at
// the end of the file; where that is not the first signature (a stub in
// front holds those bytes, or a second archive is joined behind a first),
// both walks are tried in silence. The walk from the first signature is
// kept when it holds, so that a joined archive still stops the run, and
// when the other does not hold either, so that its messages are the ones
// shown. A repair asks the same (both walks as a normal run reads): it
// starts where a whole archive is found, and else at the first signature.
int16_t ChooseStart(ReadContext *context, uint64_t *start) {
    *start = FIRST_SIGNATURE;
    uint64_t fromEnd = 0;
    bool found = false;
    int16_t code = FindStartFromEnd(context->stream, context->fileLength, &fromEnd, &found);
    if (code != 0 || !found) return code;
    int16_t shown = runState.showMessages;
    int16_t fixLevel = runState.fixLevel;
    runState.showMessages = 0;
    runState.fixLevel = 0;
    if (StartWalk(context, FIRST_SIGNATURE) == 0 && runState.preambleLength != fromEnd) {
        int16_t first = ReadOpenArchive(context, FIRST_SIGNATURE);
        ForgetWalk();
        if (first == ERR_STRUCTURE || first == ERR_UNEXPECTED_EOF) {
            int16_t other = ReadOpenArchive(context, fromEnd);
            if (other == 0) other = CheckNothingFollows(context->stream);
            if (other == 0) *start = fromEnd;
        }
    }
    ForgetWalk();
    runState.showMessages = shown;
    runState.fixLevel = fixLevel;
    return 0;
}

}  // namespace

int16_t ReadArchive() {
    runState.preambleLength = 0;
    runState.offsetBase = 0;
    runState.entryList = nullptr;
    runState.entryCount = 0;
    runState.sortedEntries = nullptr;
    runState.archiveComment = nullptr;
    runState.archiveCommentLength = 0;
    runState.centralStart = 0;

    const char *name = runState.archiveName;
    if (!name || name[0] == '\0' || std::strcmp(name, "-") == 0) return 0;
    bool notRegular = false;
    Stream *stream = OpenArchiveStream(name, "rb", &notRegular);
    if (!stream) {
        // Only a missing archive is a new one. Taking an archive that exists
        // but cannot be read for a new one would replace it, losing its
        // entries.
        if (notRegular) return ERR_ARGUMENTS;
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
    // Every size and offset the archive states is held against its length.
    struct stat status;
    if (fstat(StreamHandle(stream), &status) != 0) {
        CloseStream(stream);
        return ERR_READ;
    }
    context.fileLength = static_cast<uint64_t>(status.st_size);

    uint64_t start = FIRST_SIGNATURE;
    int16_t code = ChooseStart(&context, &start);
    if (code == 0) code = ReadOpenArchive(&context, start);
    if (code == 0 && runState.fixLevel == 0) code = CheckNothingFollows(stream);
    CloseStream(stream);
    if (code != 0) return code;
    return SortEntries();
}
