// The run's use of the worker pool: which entries it is handed (the old
// entries being replaced, then the new files, in the order the run writes
// them), where its spill files go, and the entry taken from it for each
// compression.
#include <cstdio>
#include <cstring>

#include "driver/entry_pool.h"
#include "driver/pipeline_internal.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "run_state.h"

namespace {

// Where the pool is in the run's lists; the lists change only behind it.
struct JobCursor {
    ZipEntry *entry;
    FoundFile *record;
    bool oldEntriesDone;
};

void ReleaseCursor(void *context) { FreeMemory(context); }

bool EndsWithSlash(const char *name) {
    size_t length = std::strlen(name);
    return length > 0 && name[length - 1] == '/';
}

SourceAnswer NextJob(void *context, const char **externalName, bool *nameIsDirectory, int64_t *inputLength) {
    JobCursor *at = static_cast<JobCursor *>(context);
    while (!at->oldEntriesDone && at->entry) {
        ZipEntry *entry = at->entry;
        at->entry = entry->next;
        if (entry->selected && runState.action != ACTION_DELETE) {
            *externalName = entry->externalName;
            *nameIsDirectory = EndsWithSlash(entry->storedName);
            // The file's old length, most likely near its length now.
            *inputLength = entry->uncompressedSize < INT64_MAX ? static_cast<int64_t>(entry->uncompressedSize) : -1;
            return SOURCE_ENTRY;
        }
    }
    if (!at->oldEntriesDone) {
        at->oldEntriesDone = true;
        at->record = runState.foundList;
    }
    if (!at->record) return SOURCE_ENDED;
    FoundFile *record = at->record;
    at->record = record->next;
    *externalName = record->externalName;
    *nameIsDirectory = EndsWithSlash(record->storedName);
    *inputLength = record->examined ? record->size : -1;
    return SOURCE_ENTRY;
}

uint32_t EntriesToCompress() {
    uint32_t count = runState.foundCount;
    if (runState.action != ACTION_DELETE)
        for (ZipEntry *entry = runState.entryList; entry; entry = entry->next) count += entry->selected ? 1 : 0;
    return count;
}

// Spill files go beside the new archive, on the disk that must hold the
// archive anyway.
// An archive sent to standard output has no folder: -b names one, else the
// current folder serves. Before the archive is made (a pool started during
// the scan) -b names the folder it goes to.
char *SpillDirectory() {
    if ((IsStreamArchive() || !runState.tempName) && runState.tempDirectory) return CopyText(runState.tempDirectory);
    const char *name = runState.tempName ? runState.tempName : runState.archiveName;
    const char *slash = name ? std::strrchr(name, '/') : nullptr;
    if (!slash) return CopyText(".");
    if (slash == name) return CopyText("/");
    size_t length = static_cast<size_t>(slash - name);
    char *directory = static_cast<char *>(AllocMemory(length + 1));
    if (!directory) return nullptr;
    std::memcpy(directory, name, length);
    directory[length] = '\0';
    return directory;
}

// The pool stopped and its board gone: the run goes on with its own thread
// alone, one entry at a time (the batches end first).
void StopPoolAlone() {
    EndEntryBatches();
    EntryPool *pool = runState.pool;
    runState.pool = nullptr;
    runState.entryThreads = 1;
    runState.taskBoard = nullptr;
    StopEntryPool(pool);
}

}  // namespace

int32_t PoolWorkersOf(int32_t workers) {
    return runState.compressionLevel == 0 && workers > MOST_STORING_WORKERS ? MOST_STORING_WORKERS : workers;
}

bool StartPoolOn(int32_t workers, bool rewindable, const EntrySettings &settings, const PoolJobSource &source) {
    workers = PoolWorkersOf(workers);
    char *directory = SpillDirectory();
    if (!directory) {
        source.release(source.context);
        return false;
    }
    runState.pool = StartEntryPool(workers, settings, rewindable, directory, source);
    FreeMemory(directory);
    // An entry the run's thread compresses itself (one too large to hold
    // ahead) shares its pieces with the pool's idle workers.
    if (!runState.pool) return false;
    runState.entryThreads = workers;
    runState.taskBoard = PoolTaskBoard(runState.pool);
    return true;
}

void StartRunPool() {
    // The scan is over: it feeds no more.
    runState.fileFound = nullptr;
    // The whole-entry store needs an archive that can be stepped back over:
    // known now as it would be at every entry.
    bool rewindable = SeekStream(runState.outputFile, 0, SEEK_CUR) == 0;
    int32_t workers = RunThreads();
    uint32_t entries = EntriesToCompress();
    if (runState.pool) {
        // Started during the scan on the settings the words left, with a
        // rewindable archive in mind: kept when the run would have a pool
        // now and compress the same way.
        bool keep = workers >= 2 && entries >= 2 && rewindable &&
                    PoolSettingsAre(runState.pool, CurrentEntrySettings()) && SettleEarlyPool();
        if (!keep) StopPoolAlone();
    }
    StartRunWriteback();
    if (runState.pool) return;
    // A single entry shares its deflate over the threads; with several,
    // the workers take whole entries.
    runState.entryThreads = workers;
    if (workers < 2 || entries < 2) return;
    runState.entryThreads = 1;
    if (static_cast<uint32_t>(workers) > entries) workers = static_cast<int32_t>(entries);
    JobCursor *cursor = static_cast<JobCursor *>(AllocMemory(sizeof(JobCursor)));
    if (!cursor) return;
    *cursor = JobCursor{runState.entryList, nullptr, false};
    StartPoolOn(workers, rewindable, CurrentEntrySettings(), PoolJobSource{cursor, NextJob, ReleaseCursor});
}

int16_t CompressNextEntry(ZipEntry *entry, EntryAttempt attempt) {
    if (!runState.pool) return CompressEntry(entry, runState.outputFile, nullptr, attempt == ATTEMPT_AGAIN ? attempt : ATTEMPT_ONLY);
    const PreparedEntry *prepared = TakePreparedEntry(runState.pool, entry->externalName);
    if (PlaceInBatch(entry, &prepared, &attempt) != 0) return runState.runError;
    int16_t result = CompressEntry(entry, runState.outputFile, prepared, attempt);
    result = EndBatchedEntry(entry, attempt, result);
    // A failure during the entry has stopped the pool, and released it.
    if (prepared && runState.pool) ReleasePreparedEntry(runState.pool, prepared);
    return result;
}

int16_t GoOnWithoutPool(uint64_t start) {
    // The entries gathered before start go out first.
    int16_t written = WriteEntryBatchBefore(start);
    if (written != 0) return written;
    StopPoolAlone();
    if (CutStream(runState.outputFile, static_cast<int64_t>(start)) != 0) {
        FailRun(ERR_WRITE, "unexpected error on zip file");
        return runState.runError;
    }
    runState.outputOffset = start;
    return 0;
}

void StopRunPool() {
    StopPoolAlone();
    StopRunWriteback();
}
