// The worker pool. Entries are handed out in archive order from a ring of
// records; each worker takes the earliest one not started (or a large file
// as soon as it is handed out), opens its file and compresses it with an
// engine of its own into its output (pool_output.cpp), recording what the
// host is to see of it (pool_events.cpp). The run's thread takes the
// records back in the same order, waiting for the one it needs, and gives
// them back when their output is written. Everything the
// host sees of an entry (progress, warnings, failures) is recorded by the
// worker and told by the run's thread, so the run is the same whatever the
// number of workers.
#include "driver/entry_pool.h"

#include <pthread.h>

#include <cstring>
#include <mutex>
#include <new>

#include "driver/entry_pool_internal.h"
#include "platform/fault.h"
#include "platform/memory.h"
#include "platform/spill_file.h"
#include "platform/threads.h"
#include "run_state.h"

namespace {

// The ring is topped up once a quarter of its places are free (or when it
// runs dry), and at least this many: workers are woken for a batch, not for
// every entry written. With small entries the workers outrun the run's
// thread, and a top-up of 32 woke every idle worker for two entries each
// (200,000 files stored: 5.4 s of system time in wake-ups).
constexpr uint32_t TOP_UP_BATCH = 32;
// One idle worker is woken for every this many entries queued: a worker
// goes on to the next entry without sleeping, so a few keep up with a batch
// of small files, and each wake-up costs more than such an entry.
constexpr int32_t ENTRIES_PER_WAKE = 16;
// How often the run's thread looks at the entry it waits for before it
// sleeps: a worker often finishes within microseconds, and a sleep and a
// wake-up cost more than that.
constexpr int WAIT_SPINS = 4000;

// A hint to the processor that this thread spins.
inline void PauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

uint16_t JobRewindable(void *context) { return static_cast<PoolJob *>(context)->pool->rewindable ? 1 : 0; }

void RunJob(Worker *worker, PoolJob *job) {
    EntryPool *pool = job->pool;
    // After a cancel the run writes no further entry: none is begun.
    if (CancelRequested()) {
        job->openResult = ERR_INTERRUPTED;
        return;
    }
    job->openResult = OpenEntrySource(pool->settings, job->externalName, job->nameIsDirectory, &job->source);
    if (job->openResult != 0) return;
    if (job->source.measuredLength > POOL_LARGEST_INPUT) {
        CloseInputFile(job->source.handle);
        job->source.handle = -1;
        job->handedBack = true;
        return;
    }
    EntryOutput output{job, WriteToJob, JobRewindable};
    CompressSource(&worker->engine, pool->settings, job->source, &workerHooks, job, output, &job->data);
    if (job->source.handle >= 0) CloseInputFile(job->source.handle);
    job->source.handle = -1;
    // Short of memory or of room for the output, the worker gives the entry
    // up: the run's thread compresses it with its own memory straight into
    // the archive, as one thread does, and the result is the same.
    if (job->outputLost || job->eventsLost || job->data.code == ERR_MEMORY) {
        ReleaseJobOutput(job);
        ReleaseJobEvents(job);
        job->eventCount = 0;
        job->handedBack = true;
    }
}

// The job a worker begins next, or null when there is none; under the lock.
// A large file goes first while few workers are on one and the output held
// leaves room; otherwise the earliest job not begun.
PoolJob *ChooseJob(EntryPool *pool) {
    bool earlyAllowed = pool->earlyWorkers < pool->mostEarlyWorkers &&
                        pool->memoryHeld.load(std::memory_order_relaxed) < POOL_MEMORY_BUDGET / 2;
    while (earlyAllowed && pool->largeHead != pool->largeTail) {
        uint64_t sequence = pool->largeJobs[pool->largeHead++ % pool->ringSize];
        PoolJob *job = &Slot(pool, sequence);
        // Begun in order meanwhile, or its place given to a later job.
        if (job->sequence != sequence || job->state.load(std::memory_order_relaxed) != JOB_QUEUED) continue;
        job->early = true;
        ++pool->earlyWorkers;
        return job;
    }
    while (pool->nextToStart != pool->tail) {
        PoolJob *job = &Slot(pool, pool->nextToStart++);
        if (job->state.load(std::memory_order_relaxed) == JOB_QUEUED) return job;
    }
    return nullptr;
}

// The job the worker begins next, waiting for one; null when the pool
// stops. With no entry to begin, the worker helps with a large one that
// another thread has shared out, and sleeps only when nothing at all waits:
// whatever came while it helped without the lock (a job, the stop) is
// looked for again, and a task posted after it looked is seen by the
// count, or wakes it.
PoolJob *NextJobOrSleep(Worker *worker, std::unique_lock<std::mutex> &hold) {
    EntryPool *pool = worker->pool;
    for (;;) {
        if (pool->stopping.load()) return nullptr;
        if (worker->index >= pool->activeWorkers) {
            pool->allActive.wait(hold);
            continue;
        }
        if (PoolJob *job = ChooseJob(pool)) return job;
        uint64_t posted = pool->board.posted.load();
        hold.unlock();
        bool helped = RunOfferedTask(&pool->board);
        hold.lock();
        if (helped || pool->board.posted.load() != posted) continue;
        if (pool->stopping.load()) return nullptr;
        if (PoolJob *job = ChooseJob(pool)) return job;
        ++pool->idleWorkers;
        pool->workReady.wait(hold);
        --pool->idleWorkers;
    }
}

void *WorkerMain(void *argument) {
    Worker *worker = static_cast<Worker *>(argument);
    EntryPool *pool = worker->pool;
    MarkWorkerThread();
    std::unique_lock<std::mutex> hold(pool->lock);
    for (;;) {
        PoolJob *job = NextJobOrSleep(worker, hold);
        if (!job) break;
        job->state.store(JOB_WORKING, std::memory_order_relaxed);
        job->worker = worker;
        hold.unlock();
        RunJob(worker, job);
        job->events = job->eventArray;
        job->outputLength += job->memoryLength;
        hold.lock();
        if (job->early) --pool->earlyWorkers;
        job->state.store(JOB_DONE, std::memory_order_release);
        if (pool->awaited == job) pool->jobDone.notify_one();
    }
    return nullptr;
}

// The board's wake-up: tasks of a shared entry were posted.
void WakeForTasks(void *context, uint32_t tasks) {
    EntryPool *pool = static_cast<EntryPool *>(context);
    std::lock_guard<std::mutex> hold(pool->lock);
    for (uint32_t n = 0; n < tasks && static_cast<int32_t>(n) < pool->idleWorkers; ++n) pool->workReady.notify_one();
}

// ---- The run's side -----------------------------------------------------------

void ResetJob(PoolJob *job, EntryPool *pool, uint64_t sequence, const char *externalName, bool nameIsDirectory) {
    job->copyOut = CopyJobOutput;
    job->archiveRewinds = pool->rewindable;
    job->pool = pool;
    job->sequence = sequence;
    job->externalName = externalName;
    job->takenAs = externalName;
    job->passedOver = false;
    job->nameIsDirectory = nameIsDirectory;
    job->early = false;
    job->onRunThread = std::strcmp(externalName, "-") == 0;
    job->handedBack = false;
    job->outputLost = false;
    job->state.store(job->onRunThread ? JOB_DONE : JOB_QUEUED, std::memory_order_relaxed);
    job->worker = nullptr;
    job->openResult = 0;
    job->source = EntrySource{};
    job->source.handle = -1;
    job->data = EntryData{};
    job->eventArray = job->inlineEvents;
    job->eventRoom = INLINE_EVENTS;
    job->eventCount = 0;
    job->events = job->eventArray;
    job->eventsLost = false;
    job->lastPercent = 0;
    job->outputLength = 0;
    job->firstChunk = nullptr;
    job->lastChunk = nullptr;
    job->memoryLength = 0;
    job->memoryHeld = 0;
    job->spilling = false;
    job->spillOffset = 0;
    job->spillLength = 0;
    job->copyChunk = nullptr;
    job->copyChunkStart = 0;
}

// Releases the job's output and events; the caller holds no lock.
void ClearJob(PoolJob *job) {
    ReleaseJobOutput(job);
    ReleaseJobEvents(job);
}

// Queues what the ring has room for; under the lock, on the run's thread.
void TopUp(EntryPool *pool) {
    // Every job handed out is done and every worker waits: the workers were
    // ahead of the run's thread, and fewer are woken this time; otherwise
    // more. With small entries stored, a few workers keep up with the run's
    // thread, and more only contend with each other (and in the kernel, for
    // the process's table of open files).
    if (pool->nextToStart == pool->tail && pool->idleWorkers == pool->workerCount)
        pool->wakeShare = pool->wakeShare > 1 ? pool->wakeShare / 2 : 1;
    else
        pool->wakeShare = pool->wakeShare < MOST_WORKERS / 2 ? pool->wakeShare * 2 : MOST_WORKERS;
    int32_t added = 0;
    while (!pool->sourceEnded && !pool->broken && pool->tail - pool->released < pool->ringSize) {
        const char *name = nullptr;
        bool isDirectory = false;
        int64_t length = -1;
        SourceAnswer answer = pool->source.next(pool->source.context, &name, &isDirectory, &length);
        if (answer == SOURCE_NONE_YET) break;
        if (answer == SOURCE_ENDED) {
            pool->sourceEnded = true;
            break;
        }
        PoolJob *job = &Slot(pool, pool->tail);
        ResetJob(job, pool, pool->tail, name, isDirectory);
        if (!job->onRunThread && !isDirectory && length >= POOL_LARGE_INPUT && length <= POOL_LARGEST_INPUT) {
            // Places of jobs given back are never looked at again.
            while (pool->largeHead != pool->largeTail && pool->largeJobs[pool->largeHead % pool->ringSize] < pool->released)
                ++pool->largeHead;
            pool->largeJobs[pool->largeTail++ % pool->ringSize] = pool->tail;
        }
        ++pool->tail;
        ++added;
    }
    // Only as many as wait, one for each ENTRIES_PER_WAKE jobs queued, and
    // no more than the run's thread has lately needed.
    int32_t wake = (added + ENTRIES_PER_WAKE - 1) / ENTRIES_PER_WAKE;
    if (wake > pool->wakeShare) wake = pool->wakeShare;
    for (int32_t n = 0; n < wake && n < pool->idleWorkers; ++n) pool->workReady.notify_one();
}

// A job the run will never take: no worker begins it any more, the run
// waits for one at it, and what it made goes unseen.
void PassOver(EntryPool *pool, PoolJob *job) {
    {
        std::unique_lock<std::mutex> hold(pool->lock);
        if (job->state.load(std::memory_order_relaxed) == JOB_QUEUED) job->state.store(JOB_DONE, std::memory_order_relaxed);
        pool->awaited = job;
        while (job->state.load(std::memory_order_acquire) != JOB_DONE) pool->jobDone.wait(hold);
        pool->awaited = nullptr;
    }
    ++pool->head;
    ClearJob(job);
    ++pool->released;
}

void ReleasePool(EntryPool *pool) {
    for (uint64_t n = pool->released; n < pool->tail; ++n) ClearJob(&Slot(pool, n));
    for (int32_t k = 0; k < pool->workerCount; ++k) {
        ReleaseEngine(pool->workers[k].engine);
        CloseSpillFile(pool->workers[k].spillHandle);
        pool->workers[k].~Worker();
    }
    FreeMemory(pool->workers);
    FreeMemory(pool->copyBuffer);
    FreeMemory(pool->largeJobs);
    FreeMemory(pool->ring);
    FreeMemory(pool->spillDirectory);
    if (pool->source.release) pool->source.release(pool->source.context);
    pool->~EntryPool();
    FreeMemory(pool);
}

}  // namespace

EntryPool *StartEntryPool(int32_t workers, const EntrySettings &settings, bool rewindable,
                          const char *spillDirectory, const PoolJobSource &source) {
    if (workers > MOST_WORKERS) workers = MOST_WORKERS;
    void *memory = workers >= 2 ? AllocMemory(sizeof(EntryPool)) : nullptr;
    if (!memory) {
        if (source.release) source.release(source.context);
        return nullptr;
    }
    EntryPool *pool = new (memory) EntryPool();
    pool->settings = settings;
    pool->rewindable = rewindable;
    pool->source = source;
    pool->sourceEnded = false;
    pool->broken = false;
    pool->awaited = nullptr;
    pool->idleWorkers = 0;
    pool->activeWorkers = workers;
    pool->wakeShare = MOST_WORKERS;
    pool->released = pool->head = pool->nextToStart = pool->tail = 0;
    uint32_t ahead = static_cast<uint32_t>(workers) * POOL_AHEAD_PER_WORKER;
    pool->ringSize = ahead < POOL_MOST_AHEAD ? ahead : POOL_MOST_AHEAD;
    pool->workerCount = 0;
    pool->spillDirectory = CopyText(spillDirectory);
    pool->ring = static_cast<PoolJob *>(AllocZeroed(pool->ringSize * sizeof(PoolJob)));
    pool->largeJobs = static_cast<uint64_t *>(AllocMemory(pool->ringSize * sizeof(uint64_t)));
    pool->largeHead = pool->largeTail = 0;
    pool->earlyWorkers = 0;
    pool->mostEarlyWorkers = (workers + 1) / 2;
    pool->workers = static_cast<Worker *>(AllocZeroed(static_cast<size_t>(workers) * sizeof(Worker)));
    pool->copyBuffer = static_cast<uint8_t *>(AllocMemory(SPILL_COPY_BUFFER));
    if (!pool->spillDirectory || !pool->ring || !pool->largeJobs || !pool->workers || !pool->copyBuffer) {
        ReleasePool(pool);
        return nullptr;
    }
    for (uint32_t k = 0; k < pool->ringSize; ++k) new (&pool->ring[k]) PoolJob();
    StartTaskBoard(&pool->board, WakeForTasks, pool);
    // An entry large enough to share goes out in pieces to the workers
    // that are free, whichever thread compresses it.
    pool->settings.entryThreads = workers;
    pool->settings.taskBoard = &pool->board;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        TopUp(pool);
    }
    for (int32_t k = 0; k < workers; ++k) {
        Worker *worker = new (&pool->workers[k]) Worker();
        worker->pool = pool;
        worker->index = k;
        worker->engine = nullptr;
        worker->spillHandle = -1;
        worker->spillEnd = 0;
        worker->spillReaders = 0;
        if (!StartThread(&worker->thread, WorkerMain, worker)) {
            worker->~Worker();
            break;
        }
        pool->workerCount = k + 1;
    }
    if (pool->workerCount == 0) {
        ReleasePool(pool);
        return nullptr;
    }
    return pool;
}

// The ring's head, tail and records are changed by the run's thread alone,
// which may read them without the lock.
void PassOverDropped(EntryPool *pool) {
    while (!pool->broken && pool->head != pool->tail && Slot(pool, pool->head).passedOver)
        PassOver(pool, &Slot(pool, pool->head));
    if (pool->head == pool->tail) {
        std::lock_guard<std::mutex> hold(pool->lock);
        TopUp(pool);
    }
}

const PreparedEntry *TakePreparedEntry(EntryPool *pool, const char *externalName) {
    PassOverDropped(pool);
    if (pool->broken || pool->head == pool->tail || Slot(pool, pool->head).takenAs != externalName) {
        // Not the entry the pool holds next: the run has gone its own way,
        // and compresses the rest itself.
        pool->broken = true;
        return nullptr;
    }
    PoolJob *job = &Slot(pool, pool->head);
    if (job->onRunThread) {
        // No worker touches it: its place is given back at once, once the
        // workers have passed it.
        std::lock_guard<std::mutex> hold(pool->lock);
        if (pool->nextToStart == pool->head) ++pool->nextToStart;
        ++pool->head;
        ++pool->released;
        return nullptr;
    }
    for (int spin = 0; spin < WAIT_SPINS && job->state.load(std::memory_order_acquire) != JOB_DONE; ++spin)
        PauseBriefly();
    if (job->state.load(std::memory_order_acquire) != JOB_DONE) {
        std::unique_lock<std::mutex> hold(pool->lock);
        pool->awaited = job;
        while (job->state.load(std::memory_order_acquire) != JOB_DONE) pool->jobDone.wait(hold);
        pool->awaited = nullptr;
    }
    ++pool->head;
    if (job->handedBack) {
        ReleasePreparedEntry(pool, job);
        return nullptr;
    }
    return job;
}

void ReleasePreparedEntry(EntryPool *pool, const PreparedEntry *entry) {
    PoolJob *job = const_cast<PoolJob *>(static_cast<const PoolJob *>(entry));
    ClearJob(job);
    ++pool->released;
    uint32_t free = pool->ringSize - static_cast<uint32_t>(pool->tail - pool->released);
    if (pool->sourceEnded || free < TOP_UP_BATCH || free < pool->ringSize / 4) return;
    std::lock_guard<std::mutex> hold(pool->lock);
    TopUp(pool);
}

void FeedEntryPool(EntryPool *pool) {
    if (pool->sourceEnded || pool->broken || pool->tail - pool->released >= pool->ringSize) return;
    std::lock_guard<std::mutex> hold(pool->lock);
    TopUp(pool);
}

// The run's thread alone reads takenAs and passedOver.
void SettleHandedOut(EntryPool *pool, const char *(*takenAs)(void *context, const char *externalName),
                     void *context) {
    for (uint64_t n = pool->head; n < pool->tail; ++n) {
        PoolJob *job = &Slot(pool, n);
        job->takenAs = takenAs(context, job->externalName);
        job->passedOver = job->takenAs == nullptr;
    }
}

bool PoolSettingsAre(const EntryPool *pool, const EntrySettings &settings) {
    const EntrySettings &own = pool->settings;
    bool sameSuffixes = own.storeSuffixes == settings.storeSuffixes ||
                        (own.storeSuffixes && settings.storeSuffixes &&
                         std::strcmp(own.storeSuffixes, settings.storeSuffixes) == 0);
    return own.defaultMethod == settings.defaultMethod && own.level == settings.level &&
           own.lineEndMode == settings.lineEndMode && own.keepLinks == settings.keepLinks && sameSuffixes;
}

void SetActiveWorkers(EntryPool *pool, int32_t count) {
    std::lock_guard<std::mutex> hold(pool->lock);
    bool more = count > pool->activeWorkers;
    pool->activeWorkers = count;
    if (more) pool->allActive.notify_all();
}

TaskBoard *PoolTaskBoard(EntryPool *pool) { return &pool->board; }

void StopEntryPool(EntryPool *pool) {
    if (!pool) return;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->stopping = true;
        pool->workReady.notify_all();
        pool->allActive.notify_all();
    }
    for (int32_t k = 0; k < pool->workerCount; ++k) pthread_join(pool->workers[k].thread, nullptr);
    ReleasePool(pool);
}
