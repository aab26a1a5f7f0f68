// New entries compressed ahead, written in batches: with small files the
// write call of each entry was most of the run thread's time (the file
// system takes a few large writes far faster than many small ones). While
// the host follows no progress, the headers and data of such entries are
// gathered in memory as the entry writer makes them, and go to the
// archive in one write when the batch is full, before an entry that is
// not batched, and before anything else touches the archive.
//
// A write that fails is the failure of the entry holding the first byte
// not written, told as writing that entry alone would have told it: the
// stream writes an entry's bytes before each multiple of its buffer size
// as the next byte comes and the rest as the entry ends, so the failure
// is one "was zipping" the entry, or one on the zip file as it ends. A
// full disk the workers may have filled sends the run back to that
// entry's start without them, as the entry itself would have; the
// entries from there are written again from the batch, one by one, as a
// run on one thread writes them (their bytes are the same at any thread
// count).
#include <cstdio>
#include <cstring>

#include "driver/entry_pool.h"
#include "checks.h"
#include "driver/pipeline_internal.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "run_state.h"

namespace {

// Large enough that the file system takes each write in large pieces of
// memory, small enough to hold beside the workers' output.
constexpr size_t BATCH_BYTES = size_t{512} << 10;
constexpr uint32_t BATCH_ENTRIES = 512;
// The most a local header holds besides its name: the fixed part and the
// longest extra field.
constexpr size_t MOST_HEADER = 30 + 0xFFFF;

struct BatchedEntry {
    uint64_t start;
    uint64_t end;
    const char *externalName;
    bool mayRestart;   // a first attempt: a full disk sends the run back
};

struct EntryBatch {
    bool active;
    bool capturing;    // the entry under way goes into the batch
    uint8_t *bytes;
    size_t length;
    uint64_t start;    // the archive offset of bytes[0]
    uint64_t entryStart;
    BatchedEntry *entries;
    uint32_t count;
};
EntryBatch batch;

void ReleaseBatch() {
    if (batch.capturing && runState.outputFile) EndStreamCapture(runState.outputFile);
    FreeMemory(batch.bytes);
    FreeMemory(batch.entries);
    batch = EntryBatch{};
}

// The failure writing entry alone would have met at offset failedAt.
int16_t FailBatchedEntry(const BatchedEntry &entry, uint64_t failedAt) {
    uint64_t block = StreamBufferSize(runState.outputFile);
    bool withinEntry = block != 0 && (failedAt / block + 1) * block < entry.end;
    if (withinEntry) {
        std::snprintf(runState.contextText, sizeof runState.contextText, "was zipping %s", entry.externalName);
        FailRun(ERR_WRITE, runState.contextText);
    } else {
        FailRun(ERR_WRITE, "unexpected error on zip file");
    }
    return runState.runError;
}

// Entries first to last of the batch (held in bytes) written one by one as
// the serial run writes them, the pool gone: 0 or runError.
int16_t WriteOneByOne(const uint8_t *bytes, uint64_t bytesStart, const BatchedEntry *entries, uint32_t first,
                      uint32_t last) {
    Stream *output = runState.outputFile;
    for (uint32_t n = first; n < last; ++n) {
        const BatchedEntry &entry = entries[n];
        if (n > first && CancelRequested()) {
            FailRun(ERR_INTERRUPTED, "was adding files to zip file");
            return runState.runError;
        }
        WriteStream(bytes + (entry.start - bytesStart), static_cast<size_t>(entry.end - entry.start), output);
        if (StreamHasError(output)) {
            std::snprintf(runState.contextText, sizeof runState.contextText, "was zipping %s", entry.externalName);
            FailRun(ERR_WRITE, runState.contextText);
            return runState.runError;
        }
        if (FlushStream(output) != 0 || StreamHasError(output)) {
            FailRun(ERR_WRITE, "unexpected error on zip file");
            return runState.runError;
        }
        if (AlignStreamWrites(output, static_cast<int64_t>(entry.end)) != 0) {
            std::snprintf(runState.contextText, sizeof runState.contextText, "was zipping %s", entry.externalName);
            FailRun(ERR_READ, runState.contextText);
            return runState.runError;
        }
    }
    return 0;
}

// Writes the batch's entries that end by limit; 0 or runError.
int16_t WriteBatch(uint64_t limit) {
    Stream *output = runState.outputFile;
    if (batch.capturing) {
        EndStreamCapture(output);
        batch.capturing = false;
    }
    uint32_t count = 0;
    while (count < batch.count && batch.entries[count].end <= limit) ++count;
    if (count == 0) {
        batch.length = 0;
        batch.count = 0;
        return 0;
    }
    size_t length = static_cast<size_t>(batch.entries[count - 1].end - batch.start);
    uint64_t written = WriteStreamDirect(output, batch.bytes, length, static_cast<int64_t>(batch.start));
    batch.length = 0;
    batch.count = 0;
    if (written == length) return 0;
    uint64_t failedAt = batch.start + written;
    uint32_t failed = 0;
    while (batch.entries[failed].end <= failedAt) ++failed;
    if (!(batch.entries[failed].mayRestart && runState.pool && StreamOutOfSpace(output)))
        return FailBatchedEntry(batch.entries[failed], failedAt);
    // The entry gives up, and the run goes on from its start without the
    // workers, whose output may be what fills the disk. The batch's memory
    // is taken along: the pool's stop below finds the batch empty.
    uint8_t *bytes = batch.bytes;
    BatchedEntry *entries = batch.entries;
    uint64_t bytesStart = batch.start;
    batch.bytes = nullptr;
    batch.entries = nullptr;
    batch.active = false;
    int16_t result = GoOnWithoutPool(entries[failed].start);
    ForgetRestartPlace();
    if (result == 0) result = WriteOneByOne(bytes, bytesStart, entries, failed, count);
    FreeMemory(bytes);
    FreeMemory(entries);
    return result;
}

}  // namespace

void BeginEntryBatches() {
    ReleaseBatch();
    // The host that follows progress sees each entry as it is written, and
    // a grown archive takes each entry onto the disk before the next.
    if (!runState.pool || runState.majorStatus.callback || runState.minorStatus.callback || runState.growInPlace ||
        runState.settings.alignment != 0 || StreamIsSequential(runState.outputFile))
        return;
    batch.bytes = static_cast<uint8_t *>(AllocMemory(BATCH_BYTES));
    batch.entries = static_cast<BatchedEntry *>(AllocMemory(BATCH_ENTRIES * sizeof(BatchedEntry)));
    if (!batch.bytes || !batch.entries) {
        ReleaseBatch();
        return;
    }
    batch.active = true;
}

int16_t PlaceInBatch(ZipEntry *entry, const PreparedEntry **prepared, EntryAttempt *attempt) {
    if (!batch.active && batch.count == 0) return 0;
    const PreparedEntry *ahead = *prepared;
    bool fits = batch.active && ahead && *attempt != ATTEMPT_AGAIN && ahead->openResult == 0 &&
                ahead->data.code == 0 && ahead->archiveRewinds && !ahead->source.isStandardInput &&
                !runState.growInPlace;
    // Nothing the entry tells may come between: line ends found in a binary
    // file, a file that changed size while read.
    for (uint32_t n = 0; fits && n < ahead->eventCount; ++n) fits = ahead->events[n].kind == EVENT_PROGRESS;
    if (fits && ahead->source.measuredLength >= 0 && !ahead->source.isDirectory)
        fits = ahead->data.taken == static_cast<uint64_t>(ahead->source.measuredLength);
    uint64_t most = fits ? ahead->outputLength + MOST_HEADER + std::strlen(entry->storedName) : 0;
    fits = fits && most <= BATCH_BYTES;
    bool room = fits && batch.count < BATCH_ENTRIES && batch.length + most <= BATCH_BYTES;
    if (batch.count != 0 && !room) {
        bool hadPool = runState.pool != nullptr;
        if (WriteBatch(UINT64_MAX) != 0) return runState.runError;
        if (hadPool && !runState.pool) {
            // Sent back without the pool: the entry is compressed alone,
            // as every one after it.
            *prepared = nullptr;
            *attempt = ATTEMPT_ONLY;
            return 0;
        }
    }
    if (!fits || !batch.active) return 0;
    // A batch starts with nothing buffered and nothing failed.
    if (batch.count == 0) {
        if (!StreamWrittenOut(runState.outputFile)) return 0;
        batch.start = runState.outputOffset;
        batch.length = 0;
    }
    if (batch.start + batch.length != runState.outputOffset) return 0;
    batch.entryStart = runState.outputOffset;
    batch.capturing = true;
    CaptureStreamWrites(runState.outputFile, batch.bytes, BATCH_BYTES, &batch.length);
    return 0;
}

int16_t EndBatchedEntry(ZipEntry *entry, EntryAttempt attempt, int16_t result) {
    if (!batch.capturing) return result;
    EndStreamCapture(runState.outputFile);
    batch.capturing = false;
    if (result != 0) {
        // A failed entry leaves nothing in the batch; the entries before it
        // are written when the run goes back or on.
        batch.length = static_cast<size_t>(batch.entryStart - batch.start);
        return result;
    }
    // Every byte the entry counts went through the stream into the batch.
    PZIP_ASSERT(batch.start + batch.length == runState.outputOffset);
    if (batch.start + batch.length != runState.outputOffset) {
        FailRun(ERR_WRITE, "unexpected error on zip file");
        return runState.runError;
    }
    batch.entries[batch.count++] = BatchedEntry{batch.entryStart, runState.outputOffset, entry->externalName,
                                                attempt == ATTEMPT_FIRST};
    return 0;
}

int16_t WriteEntryBatch() { return WriteBatch(UINT64_MAX); }

int16_t WriteEntryBatchBefore(uint64_t offset) { return WriteBatch(offset); }

void EndEntryBatches() { ReleaseBatch(); }
