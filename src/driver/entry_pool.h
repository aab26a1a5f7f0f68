// The worker pool: threads that compress the entries coming next, in archive
// order, each into memory (or a spill file past a bound), while the run's
// thread writes finished entries in order. The run's thread alone talks to
// the pool; workers read no run state.
#ifndef PZIP_ENGINE_ENTRY_POOL_H
#define PZIP_ENGINE_ENTRY_POOL_H

#include <cstdint>

#include "deflate/deflate.h"
#include "driver/entry_writer.h"

struct EntryPool;

// What a job source answers: an entry, none for now (a scan still finding
// files: the pool is fed again), or none at all any more.
enum SourceAnswer { SOURCE_ENTRY, SOURCE_NONE_YET, SOURCE_ENDED };

// Where the pool finds the entries to compress: asked on the run's thread
// for the next in the order the run compresses them.
struct PoolJobSource {
    void *context;
    // inputLength: how long the file was when the run examined it, -1 when
    // not known.
    SourceAnswer (*next)(void *context, const char **externalName, bool *nameIsDirectory, int64_t *inputLength);
    // Called with context once the pool is released (or not started).
    void (*release)(void *context);
};

// Output held in memory by entries waiting to be written, at most; past it,
// and past a quarter of it for one entry, output goes to a spill file.
constexpr uint64_t POOL_MEMORY_BUDGET = uint64_t{48} << 20;
// Entries handed out ahead of the one being written, per worker (at most
// POOL_MOST_AHEAD in all): enough to keep every worker busy while the run
// waits for a large file (with 64 they ran out), few enough to bound the
// records; the memory budget bounds the output they hold.
constexpr uint32_t POOL_AHEAD_PER_WORKER = 256;
constexpr uint32_t POOL_MOST_AHEAD = 4096;
// A file at least this long is begun as soon as it is handed out, ahead of
// the entries before it: in order, the run would wait for it while the
// workers ran out of entries ahead (most of the run's waiting on a source
// tree is for its few files of a megabyte or more). At
// most half the workers are on such files at once, and only while the
// output held is under half the budget, so the entries in order go on.
constexpr int64_t POOL_LARGE_INPUT = int64_t{512} << 10;
// A file longer than this is compressed on the run's thread when the run
// gets to it (as the standard input is): its output would go to a spill
// file nearly whole and be written twice; the workers go on ahead meanwhile.
constexpr int64_t POOL_LARGEST_INPUT = int64_t{64} << 20;

// Starts workers (2 or more) that compress with settings; rewindable as the
// archive is; spill files are made in spillDirectory (copied). Null when no
// worker could be started: the run then compresses on its own thread. The
// source's context is released either way.
EntryPool *StartEntryPool(int32_t workers, const EntrySettings &settings, bool rewindable,
                          const char *spillDirectory, const PoolJobSource &source);
// The entry named externalName, once a worker has done it; null when it is
// not the pool's next (the run compresses it itself then).
const PreparedEntry *TakePreparedEntry(EntryPool *pool, const char *externalName);
// Gives back what TakePreparedEntry handed out, with its output.
void ReleasePreparedEntry(EntryPool *pool, const PreparedEntry *entry);
// Hands out what the source has now, when the pool has room for it (a
// source that answered SOURCE_NONE_YET has more).
void FeedEntryPool(EntryPool *pool);
// For a pool fed ahead of the run's final list: every job handed out and
// not yet taken is passed to takenAs, which gives the name the run will
// take it by (TakePreparedEntry), or null when the run will never take it:
// TakePreparedEntry then passes over it, its output and events unseen.
void SettleHandedOut(EntryPool *pool, const char *(*takenAs)(void *context, const char *externalName),
                     void *context);
// Before the run's next entry is taken (and its record's names given to
// the entry): passes over the jobs at the head that the run will never
// take, and hands out more when none is left.
void PassOverDropped(EntryPool *pool);
// How many of the workers take jobs and tasks (all of them at first); the
// others wait until the count rises.
void SetActiveWorkers(EntryPool *pool, int32_t count);
// True when the pool compresses with settings (its threads and board aside).
bool PoolSettingsAre(const EntryPool *pool, const EntrySettings &settings);
// Where the pool's idle workers take pieces of one large entry, so that an
// entry compressed on the run's thread can share them too.
TaskBoard *PoolTaskBoard(EntryPool *pool);
// Stops the workers (one busy with an entry leaves it at its next chunk),
// waits for them and releases everything; null is ignored.
void StopEntryPool(EntryPool *pool);

// The host's thread setting: 0 one worker per processor the process may run
// on, 1 none; what WorkersForRun makes of it.
void SetThreadSetting(int32_t count);
int32_t WorkersForRun();
// The count as the run read it when it began (WorkersForRun when it has
// not, as for a pipeline run on its own).
int32_t RunThreads();
// The most workers a run starts.
constexpr int32_t MOST_WORKERS = 256;
// A worker that stores mostly opens, reads and closes files; past this many
// they mostly wait on each other in the kernel, for the process's one table
// of open files (more workers made storing small files slower, not
// faster).
constexpr int32_t MOST_STORING_WORKERS = 8;
// The workers the run's pool starts when it may start workers: all, or
// MOST_STORING_WORKERS when the run stores.
int32_t PoolWorkersOf(int32_t workers);

// ---- The run's pool (runState.pool) -----------------------------------------

// Starts workers for the entries the run is about to compress, when the
// thread setting asks for them and there are two entries or more; takes
// over the pool started during the scan when it compresses what the run
// now would.
void StartRunPool();
// Before a name is scanned, once no word left can change a setting: the
// run's pool may start as soon as the scan has found a file for each of its
// workers (two at least), and is fed while the scan goes on (pool_feed.cpp),
// when the new entries are written in the order they are found (a new
// archive, or an old one with nothing in it, files added).
void AllowEarlyPool();
// The pool started during the scan, ready for the run's final list (its
// jobs of files dropped since are passed over): false when it cannot
// serve it, and is to be stopped.
bool SettleEarlyPool();
// CompressEntry for the run's next entry, with its data from the pool when
// the run has one; a first attempt only while it has one.
int16_t CompressNextEntry(ZipEntry *entry, EntryAttempt attempt);
// Stops the pool (its workers' memory and spill files go) and cuts the
// archive back to start, where the run goes on alone; 0 or the code of the
// failure reported.
int16_t GoOnWithoutPool(uint64_t start);
// Starts the run's pool of workers (at most 8 for storing) on source with
// settings, the run's thread then sharing a large entry's pieces with them;
// false when none could be started (the source is released either way).
bool StartPoolOn(int32_t workers, bool rewindable, const EntrySettings &settings, const PoolJobSource &source);
// Stops the run's pool, if it has one: every way out of the writing phase,
// and every failure, goes through here before anything is released.
void StopRunPool();

// ---- New entries written in batches (entry_batch.cpp) ----------------------

// At the start of the new entries: batches are made from here when the
// run has a pool and the host follows no progress.
void BeginEntryBatches();
// Before the entry is compressed with what the pool prepared: puts it in
// the batch when it can go there (its writes are then gathered), or
// writes the batch first when it cannot. A failure to write is reported
// (runError); a full disk that sent the run back without the pool leaves
// *prepared null and *attempt ATTEMPT_ONLY.
int16_t PlaceInBatch(ZipEntry *entry, const PreparedEntry **prepared, EntryAttempt *attempt);
// After it, with its result: the result, or runError when the entry's
// bytes did not all go into the batch.
int16_t EndBatchedEntry(ZipEntry *entry, EntryAttempt attempt, int16_t result);
// Writes the batch: all of it, or the entries that end by offset. 0 or
// runError, the failure reported.
int16_t WriteEntryBatch();
int16_t WriteEntryBatchBefore(uint64_t offset);
// Drops whatever the batch holds and its memory.
void EndEntryBatches();

// ---- The run's early writeback (runState.writeback) ----------------------------

// Started and stopped with the run's pool (whose stop every way out goes
// through): a thread that has the new archive written out to the disk
// behind the write point, when the run has threads to spare.
void StartRunWriteback();
// After each entry: the archive's bytes so far may go to the disk.
void WriteBackBehind();
void StopRunWriteback();

#endif
