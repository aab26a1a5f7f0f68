// The run's pool started while the scan still finds files: the workers
// begin on the first files at once, where they would wait for the scan to
// end, the selection to settle and the archive to be made. Only where the
// new entries are written in the order they are found, minus some dropped
// by the selection (a name twice, the date filter, a file that cannot be
// examined), and once no word left can change a setting; then every job
// handed out during the scan either stands for a record the run writes, in
// the same order, or is passed over unseen (SettleEarlyPool).
#include <cstring>

#include "driver/entry_pool.h"
#include "driver/entry_writer.h"
#include "driver/pipeline.h"
#include "driver/pipeline_internal.h"
#include "platform/memory.h"
#include "run_state.h"
#include "select/select.h"

// What the scan has handed the run's pool (runState.poolFeed while it
// feeds).
struct PoolFeed {
    // During the scan: the last record handed out (null before the first).
    FoundFile *last;
    uint32_t sinceFed;
    // Once settled: the next record to hand out, of the final list.
    bool settled;
    FoundFile *next;
    // Copies of the names handed out during the scan, which the workers
    // open: the selection may release a record (a name given twice, a file
    // older than the date filter) while a worker is at its file. Nothing
    // is given back during the scan, so no more than the ring holds.
    char *names[POOL_MOST_AHEAD];
    uint32_t nameCount;
};

namespace {

// The scan hands the pool what it found every this many files (the first
// ones at once): a wake-up costs more than the few microseconds a file
// takes the scan.
constexpr uint32_t FEED_BATCH = 16;

SourceAnswer NextFound(void *context, const char **externalName, bool *nameIsDirectory, int64_t *inputLength) {
    PoolFeed *at = static_cast<PoolFeed *>(context);
    FoundFile *record;
    if (at->settled) {
        record = at->next;
        // A record whose names went to its entry is being written without
        // the pool: the run goes on alone.
        if (!record || !record->externalName) return SOURCE_ENDED;
        at->next = record->next;
        *externalName = record->externalName;
    } else {
        record = at->last ? at->last->next : runState.foundList;
        if (!record || at->nameCount == POOL_MOST_AHEAD) return SOURCE_NONE_YET;
        char *copy = CopyText(record->externalName);
        // Short of memory the scan's files wait for the run's final list.
        if (!copy) return SOURCE_NONE_YET;
        at->names[at->nameCount++] = copy;
        at->last = record;
        *externalName = copy;
    }
    size_t length = std::strlen(record->storedName);
    *nameIsDirectory = length > 0 && record->storedName[length - 1] == '/';
    *inputLength = record->examined ? record->size : -1;
    return SOURCE_ENTRY;
}

void ReleaseFeed(void *context) {
    PoolFeed *at = static_cast<PoolFeed *>(context);
    for (uint32_t n = 0; n < at->nameCount; ++n) FreeMemory(at->names[n]);
    FreeMemory(at);
    if (runState.poolFeed == at) runState.poolFeed = nullptr;
    runState.fileFound = nullptr;
}

// The records handed out during the scan were a beginning of the list in
// its order; the final list keeps some of them, in that order. context is
// the record of the final list to match next; once all are matched, the
// first not handed out, where the feed goes on.
const char *MatchRecord(void *context, const char *externalName) {
    FoundFile **matching = static_cast<FoundFile **>(context);
    FoundFile *record = *matching;
    if (!record || std::strcmp(record->externalName, externalName) != 0) return nullptr;
    *matching = record->next;
    return record->externalName;
}

void StartEarlyPool() {
    runState.fileFound = nullptr;
    PoolFeed *started = static_cast<PoolFeed *>(AllocMemory(sizeof(PoolFeed)));
    if (!started) return;
    started->last = nullptr;
    started->sinceFed = 0;
    started->settled = false;
    started->next = nullptr;
    started->nameCount = 0;
    runState.poolFeed = started;
    // The settings as the words leave them once all are read; a new
    // archive is a file of its own, which the run can step back over.
    EntrySettings settings = CurrentEntrySettings();
    settings.storeSuffixes = SuffixesInForce(settings.storeSuffixes, settings.level);
    if (!StartPoolOn(RunThreads(), true, settings, PoolJobSource{started, NextFound, ReleaseFeed})) return;
    // Half the workers take files while the scan goes on: with all of
    // them busy, the scan and its listing helpers waited for cores (on a
    // busy machine the scan took several times as long), and the workers
    // then for the files it had not yet found.
    SetActiveWorkers(runState.pool, (RunThreads() + 1) / 2);
    runState.fileFound = [] {
        PoolFeed *feed = runState.poolFeed;
        if (!feed || ++feed->sinceFed < FEED_BATCH) return;
        feed->sinceFed = 0;
        FeedEntryPool(runState.pool);
    };
}

// Once the scan has found a file for every worker (two at least), which
// takes it microseconds: a run of fewer files starts no more workers than
// it would have after the scan.
void FileFound() {
    uint32_t workers = static_cast<uint32_t>(PoolWorkersOf(RunThreads()));
    if (runState.runError == 0 && runState.foundCount >= workers) StartEarlyPool();
}

}  // namespace

void AllowEarlyPool() {
    if (runState.earlyPoolTried || runState.runError != 0) return;
    bool adding = runState.action == ACTION_ADD || runState.action == ACTION_UPDATE;
    bool newArchive = runState.entryList == nullptr && runState.preambleLength == 0 && !IsStreamArchive();
    if (!adding || !newArchive || runState.growInPlace || runState.fixLevel != 0 || RunThreads() < 2) return;
    runState.earlyPoolTried = 1;
    runState.fileFound = FileFound;
    // Two files may be there already.
    FileFound();
}

bool SettleEarlyPool() {
    runState.fileFound = nullptr;
    PoolFeed *feed = runState.poolFeed;
    if (!feed || !runState.pool) return false;
    FoundFile *matching = runState.foundList;
    SettleHandedOut(runState.pool, MatchRecord, &matching);
    feed->next = matching;
    feed->settled = true;
    SetActiveWorkers(runState.pool, MOST_WORKERS);
    // The files the scan found last (or whose names could not be copied)
    // go out now, before the run takes the first entry.
    FeedEntryPool(runState.pool);
    return true;
}
