// The update pipeline: from the selections made while reading the words to
// the new archive in the old one's place. The new archive is written into a
// temporary file next to the old one (or, when growing, onto the old one past
// its last entry); unchanged entries are copied raw, selected and new files
// compressed, then the directory is written and the archive replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "archive/archive.h"
#include "deflate/deflate.h"
#include "driver/entry_writer.h"
#include "driver/entry_pool.h"
#include "driver/pipeline.h"
#include "driver/pipeline_internal.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "run_state.h"
#include "select/select.h"

namespace {

// The archive streams' buffer: a larger one saves write calls for the many
// small records of an archive, and costs only memory. 64 KB holds most
// entries of a source tree whole (header and data), so that the flush that
// ends an entry is its one write, where a smaller buffer would write most
// entries in several calls.
constexpr size_t STREAM_BUFFER = 65536;

const char *FormatContext(const char *pattern, const char *name) {
    std::snprintf(runState.contextText, sizeof runState.contextText, pattern, name);
    return runState.contextText;
}

void CloseOldArchive() {
    if (runState.inputFile) {
        CloseStream(runState.inputFile);
        runState.inputFile = nullptr;
    }
}

bool FileExists(const char *name) {
    struct stat status;
    return stat(name, &status) == 0;
}

// A failed open of the archive: a name that has become a FIFO or a device
// since it was read is refused as a name; otherwise the code given.
int16_t FailNotRegular(bool notRegular, int16_t code) {
    if (!notRegular) return FailPipeline(code, runState.archiveName);
    std::snprintf(runState.contextText, sizeof runState.contextText, "%s is not a regular file", runState.archiveName);
    return FailPipeline(ERR_ARGUMENTS, runState.contextText);
}

// An archive file that is there but yielded nothing, not even as an empty
// archive (its end record and comment), was not read: writing a new archive
// in its place would lose every entry it holds.
int16_t CheckOldArchiveWasRead() {
    if (OldArchiveHasContent() || std::strcmp(runState.archiveName, "-") == 0) return 0;
    struct stat status;
    if (stat(runState.archiveName, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    if (status.st_size == 0 || status.st_size == 22 + runState.archiveCommentLength) return 0;
    return FailPipeline(ERR_READ, runState.archiveName);
}

// The archive must be writable before anything is done. An archive that
// exists is only opened for update, never truncated: a failure later must
// leave it as it was. For a new one the folder must let a file be made in
// it; nothing is created at the archive's name before the run completes.
int16_t CheckArchiveWritable() {
    if (runState.tempPathGiven && !OldArchiveHasContent()) return 0;
    if (FileExists(runState.archiveName)) {
        bool notRegular = false;
        Stream *probe = OpenArchiveStream(runState.archiveName, "r+b", &notRegular);
        if (!probe) return FailNotRegular(notRegular, ERR_CREATE);
        CloseStream(probe);
        return 0;
    }
    char *name = runState.archiveName;
    char *slash = std::strrchr(name, '/');
    bool allowed;
    if (!slash) {
        allowed = faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) == 0;
    } else {
        // The folder is the name cut at its last "/" (the root keeps it).
        char *cut = slash == name ? slash + 1 : slash;
        char saved = *cut;
        *cut = '\0';
        allowed = faccessat(AT_FDCWD, name, W_OK | X_OK, AT_EACCESS) == 0;
        *cut = saved;
    }
    if (!allowed) return FailPipeline(ERR_CREATE, runState.archiveName);
    return 0;
}

// The entry count is 32 bits wide in memory (the archive's zip64 records
// count in 64); a run cannot hold more entries than that.
int16_t CheckEntryCount() {
    uint64_t total = runState.entryCount;
    if (runState.action != ACTION_DELETE) total += runState.foundCount;
    if (total > UINT32_MAX) return FailPipeline(ERR_TOO_BIG, "a run holds at most 4294967295 entries");
    return 0;
}

int16_t OpenForGrowing() {
    bool notRegular = false;
    runState.outputFile = OpenArchiveStream(runState.archiveName, "r+b", &notRegular);
    if (!runState.outputFile) return FailNotRegular(notRegular, ERR_MISSING_ZIP);
    runState.tempName = runState.archiveName;
    // From here a failure puts the old directory and end record back.
    runState.completedOffset = runState.centralStart;
    int16_t kept = KeepArchiveTail(runState.outputFile);
    if (kept != 0) return FailPipeline(kept, runState.archiveName);
    if (SetStreamBuffer(runState.outputFile, STREAM_BUFFER) != 0)
        return FailPipeline(ERR_MEMORY, runState.tempName);
    if (SeekStream(runState.outputFile, static_cast<int64_t>(runState.centralStart), SEEK_SET) != 0)
        return FailPipeline(StreamHasError(runState.outputFile) ? ERR_READ : ERR_UNEXPECTED_EOF,
                            runState.archiveName);
    runState.outputOffset = runState.centralStart;
    return 0;
}

int16_t OpenTemporaryArchive() {
    if (OldArchiveHasContent()) {
        bool notRegular = false;
        runState.inputFile = OpenArchiveStream(runState.archiveName, "rb", &notRegular);
        if (!runState.inputFile) return FailNotRegular(notRegular, ERR_MISSING_ZIP);
    }
    char *failedName = nullptr;
    int16_t opened = OpenTempArchive(&failedName);
    if (opened != 0) {
        // Nothing of that name was made: it is named in the message only.
        FailPipeline(opened, failedName ? failedName : "allocating temp filename");
        FreeMemory(failedName);
        return runState.runError;
    }
    if (SetStreamBuffer(runState.outputFile, STREAM_BUFFER) != 0)
        return FailPipeline(ERR_MEMORY, runState.tempName);
    if (runState.preambleLength != 0) {
        int16_t result = CopyBytes(runState.inputFile, runState.outputFile, runState.preambleLength);
        if (result != 0)
            return FailPipeline(result, result == ERR_TEMP_FILE ? runState.tempName : runState.archiveName);
    }
    runState.outputOffset = runState.preambleLength;
    return 0;
}

// A failure already reported inside the compressor has released the entry
// list, and with it an old entry's names: only an unreported one is named.
int16_t FailWithName(int16_t code, const char *pattern, const ZipEntry *entry, bool storedName) {
    if (runState.failCount != 0) return EndFailedPipeline();
    return FailPipeline(code, FormatContext(pattern, storedName ? entry->storedName : entry->externalName));
}

// Goes back without the pool to the last place the run noted, copying
// again the old entries copied since; 0 or runError.
int16_t Restart() {
    ZipEntry *failed = nullptr;
    int16_t result = RestartWithoutPool(&failed);
    if (result == 0) return 0;
    if (!failed) return EndFailedPipeline();
    return FailWithName(result, "was copying %s", failed, true);
}

int16_t CopyOldEntry(ZipEntry *entry) {
    NoteCopy(entry);
    bool mayRestart = MayRestart();
    int16_t result = CopyEntry(entry, runState.inputFile, runState.outputFile);
    // A full disk while the workers live may be full of their output, and
    // memory short for want of what they hold.
    if (result != 0 && mayRestart && (result == ERR_MEMORY || StreamOutOfSpace(runState.outputFile)))
        return Restart();
    if (result != 0) return FailWithName(result, "was copying %s", entry, true);
    return 0;
}

// The entry compressed, and when a first attempt gives up, compressed
// again alone once the copies before it are made again.
int16_t CompressOrRestart(ZipEntry *entry) {
    int16_t result = CompressNextEntry(entry, MayRestart() ? ATTEMPT_FIRST : ATTEMPT_ONLY);
    // An entry that ends with its last bytes still to be written (a data
    // descriptor) leaves no place to go back to.
    if (result == 0 && !StreamWrittenOut(runState.outputFile)) ForgetRestartPlace();
    if (result != ENTRY_GIVEN_UP) return result;
    if (Restart() != 0) return runState.runError;
    return CompressNextEntry(entry, ATTEMPT_AGAIN);
}

// Old entries in archive order: replaced, deleted, or carried over raw.
int16_t WriteOldEntries() {
    ZipEntry **link = &runState.entryList;
    while (ZipEntry *entry = *link) {
        if (CancelRequested()) return FailPipeline(ERR_INTERRUPTED, "was updating zip file");
        NoteRestartPlace();
        if (entry->selected && runState.action == ACTION_DELETE) {
            *link = entry->next;
            ReleaseZipEntry(entry);
            --runState.entryCount;
            continue;
        }
        if (entry->selected) {
            int16_t result = CompressOrRestart(entry);
            if (result == ERR_NOT_FOUND) {
                runState.openFailed = 1;
                Warn("could not open for reading, will just copy entry over: ", entry->externalName);
                entry->selected = 0;
                if (CopyOldEntry(entry) != 0) return runState.runError;
            } else if (result != 0) {
                return FailWithName(result, "was zipping %s", entry, false);
            }
        } else if (!runState.growInPlace) {
            if (CopyOldEntry(entry) != 0) return runState.runError;
        }
        WriteBackBehind();
        link = &entry->next;
    }
    return 0;
}

// The new entry takes over both names of the record.
ZipEntry *MakeNewEntry(FoundFile *record) {
    ZipEntry *entry = NewZipEntry();
    if (!entry) return nullptr;
    char *storedName = record->storedName;
    if (std::strlen(storedName) > 2 && storedName[0] == '.' && storedName[1] == '/') {
        if (storedName == record->externalName) {
            storedName = CopyText(storedName + 2);
            if (!storedName) {
                ReleaseZipEntry(entry);
                return nullptr;
            }
        } else {
            std::memmove(storedName, storedName + 2, std::strlen(storedName + 2) + 1);
        }
    }
    entry->externalName = record->externalName;
    entry->storedName = storedName;
    entry->localExtraLength = 0;
    entry->centralExtraLength = 0;
    entry->commentLength = 0;
    entry->selected = 1;
    entry->dosCompatible = record->dosCompatible;
    entry->throughLink = record->throughLink ? 1 : 0;
    entry->next = nullptr;
    record->externalName = nullptr;
    record->storedName = nullptr;
    return entry;
}

// New files in the order they were found; one that cannot be opened is left
// out with a warning, and the adding goes on with the next.
int16_t WriteNewEntries() {
    ZipEntry **tail = &runState.entryList;
    while (*tail) tail = &(*tail)->next;
    BeginEntryBatches();
    FoundFile *record = runState.foundList;
    while (record) {
        if (CancelRequested()) return FailPipeline(ERR_INTERRUPTED, "was adding files to zip file");
        // The pool hands out the record while it still holds its names.
        if (runState.pool) PassOverDropped(runState.pool);
        ZipEntry *entry = MakeNewEntry(record);
        if (!entry) return FailPipeline(ERR_MEMORY, "was adding files to zip file");
        NoteRestartPlace();
        int16_t result = CompressOrRestart(entry);
        if (result == ERR_NOT_FOUND) {
            runState.openFailed = 1;
            Warn("could not open for reading: ", entry->externalName);
            ReleaseZipEntry(entry);
            record = ReleaseFoundFile(record);
            continue;
        }
        if (result != 0) {
            FailWithName(result, "was zipping %s", entry, false);
            ReleaseZipEntry(entry);
            return runState.runError;
        }
        // A grown archive is repaired by a directory behind the last entry
        // known to be on disk; an entry joins the list only once it is.
        bool complete = !(runState.growInPlace && FlushStream(runState.outputFile) != 0 &&
                          FailPipeline(ERR_WRITE, runState.tempName) != 0);
        if (!complete) {
            ReleaseZipEntry(entry);
            return runState.runError;
        }
        *tail = entry;
        tail = &entry->next;
        ++runState.entryCount;
        runState.completedOffset = runState.outputOffset;
        WriteBackBehind();
        record = ReleaseFoundFile(record);
    }
    if (WriteEntryBatch() != 0) return EndFailedPipeline();
    return 0;
}

// Readers find the end record from the back of the file: a comment that
// holds its signature is taken by them for the end record, and the archive
// for a broken one. Such a comment is never written, neither a new one nor
// an old archive's carried over; a new comment given for the old one is.
bool HoldsEndSignature(const char *text, size_t length) {
    static const char signature[] = {'P', 'K', 5, 6};
    return text && length >= sizeof signature &&
           memmem(text, length, signature, sizeof signature) != nullptr;
}

int16_t CheckCommentForReaders() {
    if (runState.replaceComment) {
        const char *text = runState.callerComment;
        if (!HoldsEndSignature(text, text ? std::strlen(text) : 0)) return 0;
        return FailPipeline(ERR_COMMENT_FORMAT,
                            "zip file comment holds the end record's signature (PK\\5\\6), "
                            "which readers would take for the end of the archive");
    }
    if (!HoldsEndSignature(runState.archiveComment, runState.archiveCommentLength)) return 0;
    return FailPipeline(ERR_COMMENT_FORMAT,
                        "the old zip file comment holds the end record's signature (PK\\5\\6), "
                        "which readers would take for the end of the archive: give a new comment with -z");
}

int16_t TakeCallerComment() {
    if (!runState.replaceComment) return 0;
    const char *text = runState.callerComment ? runState.callerComment : "";
    size_t length = std::strlen(text);
    if (length > 0xFFFF) return FailPipeline(ERR_COMMENT_FORMAT, "zip file comment longer than 65535 bytes");
    ReleaseArchiveComment();
    runState.archiveComment = const_cast<char *>(runState.callerComment);
    runState.archiveCommentLength = static_cast<uint16_t>(length);
    return 0;
}

// The offsets of the new directory count from where the old archive's did:
// the file's start, or the first record behind a preamble that a stub or
// launcher expects to find as it was.
uint64_t OffsetBase() { return runState.preambleLength != 0 ? runState.offsetBase : 0; }

// The directory's records are laid out in a buffer of this size and written
// a buffer at a time: record by record, each record took four stream
// writes.
constexpr uint32_t DIRECTORY_PIECE = 65536;

// Writes the records laid out so far; 0 or runError.
int16_t WriteDirectoryPiece(const uint8_t *piece, uint32_t *used) {
    uint32_t length = *used;
    *used = 0;
    if (length != 0 && WriteStream(piece, length, runState.outputFile) != length)
        return FailPipeline(ERR_TEMP_FILE, runState.tempName);
    return 0;
}

int16_t WriteDirectory() {
    uint64_t start = runState.outputOffset;
    uint64_t count = 0;
    const uint64_t base = OffsetBase();
    // Without the buffer every record is written on its own.
    uint8_t *piece = static_cast<uint8_t *>(AllocMemory(DIRECTORY_PIECE));
    uint32_t used = 0;
    for (ZipEntry *entry = runState.entryList; entry; entry = entry->next) {
        // The record is written from a copy that holds the stated offset.
        ZipEntry copy;
        const ZipEntry *stated = entry;
        if (base != 0) {
            copy = *entry;
            copy.localOffset -= base;
            stated = &copy;
        }
        uint32_t length = 0;
        int16_t result = 0;
        if (piece) {
            result = PutCentralHeader(stated, piece + used, DIRECTORY_PIECE - used, &length);
            if (result == 0 && length == 0 && used != 0) {
                if (WriteDirectoryPiece(piece, &used) != 0) {
                    FreeMemory(piece);
                    return runState.runError;
                }
                result = PutCentralHeader(stated, piece, DIRECTORY_PIECE, &length);
            }
            used += length;
        }
        // A record larger than the buffer goes out alone.
        if (result == 0 && length == 0) {
            if (WriteDirectoryPiece(piece, &used) != 0) {
                FreeMemory(piece);
                return runState.runError;
            }
            result = WriteCentralHeader(stated, runState.outputFile);
            length = CentralHeaderLength(stated);
        }
        if (result != 0) FreeMemory(piece);
        if (result == ERR_TOO_BIG)
            return FailPipeline(result, FormatContext("extra fields of %s pass 65535 bytes", entry->storedName));
        if (result != 0) return FailPipeline(result, runState.tempName);
        runState.outputOffset += length;
        ++count;
    }
    int16_t written = WriteDirectoryPiece(piece, &used);
    FreeMemory(piece);
    if (written != 0) return runState.runError;
    if (count == 0) Warn("zip file empty", "");
    uint64_t size = runState.outputOffset - start;
    int16_t result = WriteEndRecord(count, size, start - base, runState.archiveCommentLength,
                                    runState.archiveComment, runState.outputFile);
    if (result != 0) return FailPipeline(result, runState.tempName);
    uint64_t end =
        runState.outputOffset + EndRecordLength(count, size, start - base, runState.archiveCommentLength);
    // A grown archive may have been longer than what now ends it.
    if (runState.growInPlace && TruncateStream(runState.outputFile, static_cast<int64_t>(end)) != 0)
        return FailPipeline(ERR_WRITE, runState.tempName);
    return 0;
}

// Everything is written out before the stream is let go, so that a failing
// disk is still met while a grown archive can be put back. The temporary
// archive stays open: an unnamed one would go with its handle.
int16_t CloseNewArchive() {
    int16_t code = runState.growInPlace ? ERR_WRITE : ERR_TEMP_FILE;
    if (FlushStream(runState.outputFile) != 0 || StreamHasError(runState.outputFile))
        return FailPipeline(code, runState.tempName);
    if (runState.growInPlace) {
        if (fsync(StreamHandle(runState.outputFile)) != 0) return FailPipeline(code, runState.tempName);
        // On disk now: what closing says can no longer change the archive.
        Stream *stream = runState.outputFile;
        runState.outputFile = nullptr;
        CloseStream(stream);
        ReleaseArchiveTail();
    }
    CloseOldArchive();
    ReleaseEngine(runState.compressor);
    runState.compressor = nullptr;
    return 0;
}

int16_t PutNewArchiveInPlace() {
    if (runState.growInPlace) {
        runState.tempName = nullptr;
        return 0;
    }
    int16_t result = PlaceTempArchive();
    if (result != 0) return FailPipeline(result, "was replacing the original zip file");
    return 0;
}

}  // namespace

int16_t FailPipeline(int16_t code, const char *context) {
    FailRun(code, context);
    return EndFailedPipeline();
}

int16_t EndFailedPipeline() {
    CloseOldArchive();
    ReleaseArchiveComment();
    return runState.runError;
}

int16_t RunPipeline() {
    bool streaming = IsStreamArchive();
    if (streaming && CheckStreamArchive() != 0) return runState.runError;
    if (SelectWork() != 0) return runState.runError;
    if (NothingToDo()) {
        // Whatever the scan handed the pool was dropped since.
        StopRunPool();
        return EndWithNothingToDo();
    }
    if (CheckEntryCount() != 0) return runState.runError;

    // A repaired archive is always rewritten, and so is one that loses
    // entries or has none to keep.
    if (runState.selectedCount != 0 || !OldArchiveHasContent() || runState.fixLevel != 0)
        runState.growInPlace = 0;
    if (!streaming && CheckOldArchiveWasRead() != 0) return runState.runError;
    if (CheckCommentForReaders() != 0) return runState.runError;
    if (!streaming && CheckArchiveWritable() != 0) return runState.runError;

    if (runState.fixLevel != 0) runState.preambleLength = 0;
    runState.inputFile = nullptr;
    runState.outputOffset = 0;
    int16_t opened = streaming ? OpenStreamArchive() : runState.growInPlace ? OpenForGrowing() : OpenTemporaryArchive();
    if (opened != 0) return runState.runError;

    runState.openFailed = 0;
    uint32_t selected = 0;
    for (ZipEntry *entry = runState.entryList; entry; entry = entry->next)
        if (entry->selected) ++selected;
    runState.itemTotal = selected + runState.foundCount;

    StartRunPool();
    BeginRestartPlaces();
    bool failed = WriteOldEntries() != 0 || WriteNewEntries() != 0;
    StopRunPool();
    ReleaseRestartPlaces();
    if (failed) return runState.runError;
    // An error recorded without being reported (a failed write seen by the
    // bit writer) still ends the run, and the new archive does not replace
    // the old one.
    if (runState.runError != 0) {
        if (runState.failCount == 0) FailRun(runState.runError, runState.tempName);
        return EndFailedPipeline();
    }
    if (TakeCallerComment() != 0) return runState.runError;
    if (WriteDirectory() != 0) return runState.runError;
    // The last moment a cancel can still leave the old archive as it was.
    if (CancelRequested()) return FailPipeline(ERR_INTERRUPTED, runState.tempName);
    if (streaming) {
        if (CloseStreamArchive() != 0) return runState.runError;
        CloseOldArchive();
        ReleaseEngine(runState.compressor);
        runState.compressor = nullptr;
    } else {
        if (CloseNewArchive() != 0) return runState.runError;
        if (PutNewArchiveInPlace() != 0) return runState.runError;
    }
    RunFinishingSteps();
    return runState.openFailed || runState.unreadLeftOut ? ERR_NOT_FOUND : 0;
}
