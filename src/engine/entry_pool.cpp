// The worker pool. Entries are handed out in archive order from a ring of
// records; each worker takes the earliest one not started, opens its file
// and compresses it with an engine of its own into chunks of memory, or,
// once the memory bound is reached, into a spill file of its own. The run's
// thread takes the records back in the same order, waiting for the one it
// needs, and gives them back when their output is written. Everything the
// host sees of an entry (progress, warnings, failures) is recorded by the
// worker and told by the run's thread, so the run is the same whatever the
// number of workers.
#include "engine/entry_pool.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/fault.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "platform/processors.h"
#include "platform/spill_file.h"
#include "run_state.h"

namespace {

// The first chunk of an entry's output is small (most entries are), later
// ones double up to the largest.
constexpr uint32_t FIRST_CHUNK = 16384;
constexpr uint32_t LARGEST_CHUNK = 1u << 20;
constexpr uint64_t ENTRY_MEMORY_LIMIT = POOL_MEMORY_BUDGET / 4;
// A spill file no entry still needs is emptied once it is this long.
constexpr uint64_t SPILL_EMPTY_LENGTH = uint64_t{256} << 20;
constexpr uint32_t INLINE_EVENTS = 4;
constexpr size_t COPY_BUFFER = 65536;
// The ring is topped up once this many places are free (or when it runs
// dry): workers are woken for a batch, not for every entry written.
constexpr uint32_t TOP_UP_BATCH = 32;
// How often the run's thread looks at the entry it waits for before it
// sleeps: a worker often finishes within microseconds, and a sleep and a
// wake-up cost more than that.
constexpr int WAIT_SPINS = 4000;

struct OutputChunk {
    OutputChunk *next;
    uint32_t capacity;
    uint32_t used;
    uint8_t *bytes() { return reinterpret_cast<uint8_t *>(this + 1); }
};

struct Worker;

enum JobState : uint8_t { JOB_QUEUED, JOB_WORKING, JOB_DONE };

struct PoolJob : PreparedEntry {
    EntryPool *pool;
    uint64_t sequence;
    const char *externalName;
    bool nameIsDirectory;
    // Begun ahead of its turn, as a large file.
    bool early;
    // The standard input is read on the run's thread, where a signal that
    // cancels reaches the read, and only when the run gets there.
    bool onRunThread;
    // A worker found the file too long to compress ahead: the run's thread
    // compresses it.
    bool handedBack;
    // Set by the worker (under the lock); the run's thread may look at it
    // without the lock.
    std::atomic<JobState> state;
    Worker *worker;
    // Output: memoryLength bytes in the chunks, then the rest in the
    // worker's spill file from spillOffset.
    OutputChunk *firstChunk;
    OutputChunk *lastChunk;
    uint64_t memoryLength;
    uint64_t memoryHeld;        // the chunks' capacity, counted against the budget
    bool spilling;
    uint64_t spillOffset;
    // Where the last copy ended, so that the next one goes on from there.
    OutputChunk *copyChunk;
    uint64_t copyChunkStart;
    // Events: inline at first, on the heap past INLINE_EVENTS.
    EntryEvent inlineEvents[INLINE_EVENTS];
    EntryEvent *eventArray;
    uint32_t eventRoom;
    bool eventsLost;
    int16_t lastPercent;
};

struct Worker {
    EntryPool *pool;
    pthread_t thread;
    DeflateEngine *engine;
    int spillHandle;
    uint64_t spillEnd;
    // Entries whose spilled output the run's thread has not yet read.
    std::atomic<int32_t> spillReaders;
};

}  // namespace

struct EntryPool {
    std::mutex lock;
    std::condition_variable workReady;   // a job was queued, or the pool stops
    std::condition_variable jobDone;
    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> memoryHeld{0};
    EntrySettings settings;
    bool rewindable;
    char *spillDirectory;
    PoolJobSource source;
    bool sourceEnded;
    bool broken;                         // the run went its own way: no more jobs handed out
    const PoolJob *awaited;              // the job the run's thread waits for, or null
    int32_t idleWorkers;                 // workers waiting for a job
    PoolJob *ring;
    uint32_t ringSize;
    // Large files handed out and not yet begun, in order (sequence numbers;
    // a ring of ringSize places), and how many workers are on one ahead of
    // its turn.
    uint64_t *largeJobs;
    uint64_t largeHead;
    uint64_t largeTail;
    int32_t earlyWorkers;
    int32_t mostEarlyWorkers;
    // Sequence numbers: jobs before released are given back, before head
    // taken, before nextToStart started, before tail queued.
    uint64_t released;
    uint64_t head;
    uint64_t nextToStart;
    uint64_t tail;
    Worker *workers;
    int32_t workerCount;
};

namespace {

std::atomic<int32_t> threadSetting{0};

// A hint to the processor that this thread spins.
inline void PauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

PoolJob &Slot(EntryPool *pool, uint64_t sequence) { return pool->ring[sequence % pool->ringSize]; }

// ---- Recording on the worker ------------------------------------------------

void AddEvent(PoolJob *job, EntryEventKind kind, uint64_t delivered) {
    if (job->eventsLost) return;
    if (job->eventCount == job->eventRoom) {
        uint32_t room = job->eventRoom * 2;
        EntryEvent *larger = static_cast<EntryEvent *>(AllocMemory(room * sizeof(EntryEvent)));
        if (!larger) {
            job->eventsLost = true;
            return;
        }
        std::memcpy(larger, job->eventArray, job->eventCount * sizeof(EntryEvent));
        if (job->eventArray != job->inlineEvents) FreeMemory(job->eventArray);
        job->eventArray = larger;
        job->eventRoom = room;
    }
    job->eventArray[job->eventCount++] = EntryEvent{job->memoryLength + job->outputLength, delivered, kind};
}

// Only changes of the percentage can reach the host, and only those are
// kept: the same test the run's own report makes, from the same start.
int16_t RecordProgress(void *context, uint64_t delivered) {
    PoolJob *job = static_cast<PoolJob *>(context);
    int32_t percent = SharePercent(job->source.sourceLength,
                                   static_cast<int64_t>(delivered < INT64_MAX ? delivered : INT64_MAX));
    if (percent >= 0) {
        if (static_cast<int16_t>(percent) != job->lastPercent) {
            job->lastPercent = static_cast<int16_t>(percent);
            AddEvent(job, EVENT_PROGRESS, delivered);
        }
    }
    // A pool that stops wants nothing more of its entries.
    return job->pool->stopping.load(std::memory_order_relaxed) ? ERR_INTERRUPTED : 0;
}

void RecordBinaryLineEnds(void *context) { AddEvent(static_cast<PoolJob *>(context), EVENT_BINARY_LINE_ENDS, 0); }

const EntryHooks workerHooks = {RecordProgress, RecordBinaryLineEnds};

// The output of a small file fits in little more than its input (deflate
// adds a few bytes to data it cannot shrink): the budget then holds many
// more entries waiting to be written.
uint32_t FirstChunkCapacity(int64_t inputLength) {
    if (inputLength < 0 || inputLength >= FIRST_CHUNK - 256) return FIRST_CHUNK;
    return (static_cast<uint32_t>(inputLength) + 256 + 255) & ~255u;
}

// A chunk of memory for the job's output, when the budget allows one.
OutputChunk *NewChunk(PoolJob *job) {
    EntryPool *pool = job->pool;
    uint32_t capacity = job->lastChunk ? job->lastChunk->capacity * 2 : FirstChunkCapacity(job->source.sourceLength);
    if (capacity > LARGEST_CHUNK) capacity = LARGEST_CHUNK;
    if (job->memoryHeld + capacity > ENTRY_MEMORY_LIMIT) return nullptr;
    if (pool->memoryHeld.fetch_add(capacity) + capacity > POOL_MEMORY_BUDGET) {
        pool->memoryHeld.fetch_sub(capacity);
        return nullptr;
    }
    OutputChunk *chunk = static_cast<OutputChunk *>(AllocMemory(sizeof(OutputChunk) + capacity));
    if (!chunk) {
        pool->memoryHeld.fetch_sub(capacity);
        return nullptr;
    }
    chunk->next = nullptr;
    chunk->capacity = capacity;
    chunk->used = 0;
    job->memoryHeld += capacity;
    if (job->lastChunk)
        job->lastChunk->next = chunk;
    else
        job->firstChunk = chunk;
    job->lastChunk = chunk;
    return chunk;
}

// The rest of the job's output goes to its worker's spill file.
bool StartSpilling(PoolJob *job) {
    Worker *worker = job->worker;
    if (worker->spillHandle < 0) {
        worker->spillHandle = OpenSpillFile(job->pool->spillDirectory);
        if (worker->spillHandle < 0) return false;
    }
    if (worker->spillReaders.load(std::memory_order_acquire) == 0) {
        if (worker->spillEnd >= SPILL_EMPTY_LENGTH) EmptySpillFile(worker->spillHandle);
        worker->spillEnd = 0;
    }
    worker->spillReaders.fetch_add(1, std::memory_order_relaxed);
    job->spilling = true;
    job->spillOffset = worker->spillEnd;
    return true;
}

// outputLength counts the spilled bytes while the job is worked on.
bool WriteToJob(void *context, const uint8_t *data, size_t count) {
    PoolJob *job = static_cast<PoolJob *>(context);
    while (count > 0 && !job->spilling) {
        OutputChunk *chunk = job->lastChunk;
        if (!chunk || chunk->used == chunk->capacity) chunk = NewChunk(job);
        if (!chunk) {
            if (!StartSpilling(job)) return false;
            break;
        }
        size_t piece = chunk->capacity - chunk->used;
        if (piece > count) piece = count;
        std::memcpy(chunk->bytes() + chunk->used, data, piece);
        chunk->used += static_cast<uint32_t>(piece);
        job->memoryLength += piece;
        data += piece;
        count -= piece;
    }
    if (count == 0) return true;
    Worker *worker = job->worker;
    if (!WriteSpillFile(worker->spillHandle, data, count, worker->spillEnd)) return false;
    worker->spillEnd += count;
    job->outputLength += count;
    return true;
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
    if (job->eventsLost && job->data.code == 0) {
        job->data.code = ERR_MEMORY;
        job->data.failureContext = "progress record allocation";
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

void *WorkerMain(void *argument) {
    Worker *worker = static_cast<Worker *>(argument);
    EntryPool *pool = worker->pool;
    MarkWorkerThread();
    std::unique_lock<std::mutex> hold(pool->lock);
    for (;;) {
        PoolJob *job = nullptr;
        while (!pool->stopping.load() && !(job = ChooseJob(pool))) {
            ++pool->idleWorkers;
            pool->workReady.wait(hold);
            --pool->idleWorkers;
        }
        if (pool->stopping.load()) break;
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

// ---- The run's side -----------------------------------------------------------

bool CopyJobOutput(const PreparedEntry *entry, uint64_t from, uint64_t to, Stream *stream);

void ResetJob(PoolJob *job, EntryPool *pool, uint64_t sequence, const char *externalName, bool nameIsDirectory) {
    job->copyOut = CopyJobOutput;
    job->archiveRewinds = pool->rewindable;
    job->pool = pool;
    job->sequence = sequence;
    job->externalName = externalName;
    job->nameIsDirectory = nameIsDirectory;
    job->early = false;
    job->onRunThread = std::strcmp(externalName, "-") == 0;
    job->handedBack = false;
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
    job->copyChunk = nullptr;
    job->copyChunkStart = 0;
}

// Releases the job's output and events; the caller holds no lock.
void ClearJob(PoolJob *job) {
    for (OutputChunk *chunk = job->firstChunk; chunk;) {
        OutputChunk *next = chunk->next;
        FreeMemory(chunk);
        chunk = next;
    }
    job->firstChunk = job->lastChunk = nullptr;
    job->pool->memoryHeld.fetch_sub(job->memoryHeld);
    job->memoryHeld = 0;
    if (job->spilling) job->worker->spillReaders.fetch_sub(1, std::memory_order_release);
    job->spilling = false;
    if (job->eventArray != job->inlineEvents) FreeMemory(job->eventArray);
    job->eventArray = job->inlineEvents;
}

// Queues what the ring has room for; under the lock, on the run's thread.
void TopUp(EntryPool *pool) {
    int32_t added = 0;
    while (!pool->sourceEnded && !pool->broken && pool->tail - pool->released < pool->ringSize) {
        const char *name = nullptr;
        bool isDirectory = false;
        int64_t length = -1;
        if (!pool->source.next(pool->source.context, &name, &isDirectory, &length)) {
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
    // One worker woken per job, and only as many as wait.
    for (int32_t n = 0; n < added && n < pool->idleWorkers; ++n) pool->workReady.notify_one();
}

bool CopyJobOutput(const PreparedEntry *entry, uint64_t from, uint64_t to, Stream *stream) {
    PoolJob *job = const_cast<PoolJob *>(static_cast<const PoolJob *>(entry));
    // The chunks first, going on from where the last copy ended.
    if (!job->copyChunk || from < job->copyChunkStart) {
        job->copyChunk = job->firstChunk;
        job->copyChunkStart = 0;
    }
    while (from < to && from < job->memoryLength) {
        OutputChunk *chunk = job->copyChunk;
        while (from >= job->copyChunkStart + chunk->used) {
            job->copyChunkStart += chunk->used;
            chunk = job->copyChunk = chunk->next;
        }
        uint64_t end = job->copyChunkStart + chunk->used;
        if (end > to) end = to;
        size_t count = static_cast<size_t>(end - from);
        WriteStream(chunk->bytes() + (from - job->copyChunkStart), count, stream);
        from = end;
    }
    if (from >= to) return true;
    uint8_t *buffer = static_cast<uint8_t *>(AllocMemory(COPY_BUFFER));
    if (!buffer) return false;
    bool read = true;
    while (read && from < to) {
        size_t count = to - from < COPY_BUFFER ? static_cast<size_t>(to - from) : COPY_BUFFER;
        read = ReadSpillFile(job->worker->spillHandle, buffer, count, job->spillOffset + (from - job->memoryLength));
        if (read) WriteStream(buffer, count, stream);
        from += count;
    }
    FreeMemory(buffer);
    return read;
}

void ReleasePool(EntryPool *pool) {
    for (uint64_t n = pool->released; n < pool->tail; ++n) ClearJob(&Slot(pool, n));
    for (int32_t k = 0; k < pool->workerCount; ++k) {
        ReleaseEngine(pool->workers[k].engine);
        CloseSpillFile(pool->workers[k].spillHandle);
        pool->workers[k].~Worker();
    }
    FreeMemory(pool->workers);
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
    if (!pool->spillDirectory || !pool->ring || !pool->largeJobs || !pool->workers) {
        ReleasePool(pool);
        return nullptr;
    }
    for (uint32_t k = 0; k < pool->ringSize; ++k) new (&pool->ring[k]) PoolJob();
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        TopUp(pool);
    }
    for (int32_t k = 0; k < workers; ++k) {
        Worker *worker = new (&pool->workers[k]) Worker();
        worker->pool = pool;
        worker->engine = nullptr;
        worker->spillHandle = -1;
        worker->spillEnd = 0;
        worker->spillReaders = 0;
        if (pthread_create(&worker->thread, nullptr, WorkerMain, worker) != 0) {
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
const PreparedEntry *TakePreparedEntry(EntryPool *pool, const char *externalName) {
    if (pool->head == pool->tail) {
        std::lock_guard<std::mutex> hold(pool->lock);
        TopUp(pool);
    }
    if (pool->broken || pool->head == pool->tail || Slot(pool, pool->head).externalName != externalName) {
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
    if (pool->sourceEnded || pool->ringSize - (pool->tail - pool->released) < TOP_UP_BATCH) return;
    std::lock_guard<std::mutex> hold(pool->lock);
    TopUp(pool);
}

void StopEntryPool(EntryPool *pool) {
    if (!pool) return;
    {
        std::lock_guard<std::mutex> hold(pool->lock);
        pool->stopping = true;
        pool->workReady.notify_all();
    }
    for (int32_t k = 0; k < pool->workerCount; ++k) pthread_join(pool->workers[k].thread, nullptr);
    ReleasePool(pool);
}

void SetThreadSetting(int32_t count) { threadSetting.store(count); }

int32_t WorkersForRun() {
    int32_t setting = threadSetting.load();
    if (setting == 0) setting = ProcessorsAvailable();
    if (setting > MOST_WORKERS) setting = MOST_WORKERS;
    return setting < 1 ? 1 : setting;
}

