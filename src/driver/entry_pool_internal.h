// The worker pool's records, shared by its files: the jobs of the ring, the
// workers and the pool; and the pieces of a job's output and events that
// the workers fill and the run's thread reads.
#ifndef PZIP_ENGINE_ENTRY_POOL_INTERNAL_H
#define PZIP_ENGINE_ENTRY_POOL_INTERNAL_H

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "driver/entry_pool.h"
#include "platform/file_ops.h"
#include "platform/task_board.h"

// Events a job keeps in place before it takes memory for more.
constexpr uint32_t INLINE_EVENTS = 4;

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
    // The name the run takes it by (TakePreparedEntry): externalName, or
    // for a job handed out during the scan the name of the record it now
    // stands for (SettleHandedOut).
    const char *takenAs;
    // The run will never take it: passed over when it comes to the head.
    bool passedOver;
    bool nameIsDirectory;
    // Begun ahead of its turn, as a large file.
    bool early;
    // The standard input is read on the run's thread, where a signal that
    // cancels reaches the read, and only when the run gets there.
    bool onRunThread;
    // A worker found the file too long to compress ahead, or could not
    // hold its output or have the memory it needed: the run's thread
    // compresses it.
    bool handedBack;
    // The output could not all be held (no memory, no spill file, no room
    // on the disk for it).
    bool outputLost;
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
    uint64_t spillLength;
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
    int32_t index;
    DeflateEngine *engine;
    int spillHandle;
    uint64_t spillEnd;
    // Entries whose spilled output the run's thread has not yet read.
    std::atomic<int32_t> spillReaders;
};

struct EntryPool {
    std::mutex lock;
    std::condition_variable workReady;   // a job was queued, or the pool stops
    std::condition_variable jobDone;
    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> memoryHeld{0};
    // A spill file could not be made or written: no job spills again, and
    // one whose output outgrows the memory is handed back at once.
    std::atomic<bool> spillFailed{false};
    // The run's thread copies spilled output through it (taken with the
    // pool, so that no copy waits on an allocation that may fail).
    uint8_t *copyBuffer;
    EntrySettings settings;
    bool rewindable;
    char *spillDirectory;
    PoolJobSource source;
    bool sourceEnded;
    bool broken;                         // the run went its own way: no more jobs handed out
    const PoolJob *awaited;              // the job the run's thread waits for, or null
    int32_t idleWorkers;                 // workers waiting for a job
    // Workers from this index on wait (on allActive) until it rises: while
    // the scan goes on, its threads need cores of their own.
    int32_t activeWorkers;
    std::condition_variable allActive;
    int32_t wakeShare;                   // the most workers one top-up wakes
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
    // Pieces of large entries, which workers with no job of their own take.
    TaskBoard board;
};

inline PoolJob &Slot(EntryPool *pool, uint64_t sequence) { return pool->ring[sequence % pool->ringSize]; }

// ---- The job's output (pool_output.cpp) ----
// The size of the pool's copy buffer.
constexpr size_t SPILL_COPY_BUFFER = 65536;
// The job's output sink on the worker (an EntryOutput's write).
bool WriteToJob(void *context, const uint8_t *data, size_t count);
// Writes the job's output from offset from to offset to into the stream,
// on the run's thread (a PreparedEntry's copyOut).
bool CopyJobOutput(const PreparedEntry *entry, uint64_t from, uint64_t to, Stream *stream);
// Gives the job's memory back to the budget, and its place in the spill file.
void ReleaseJobOutput(PoolJob *job);

// ---- The job's events (pool_events.cpp) ----
// The hooks a worker compresses with: progress and line-end reports kept
// for the run's thread.
extern const EntryHooks workerHooks;
void ReleaseJobEvents(PoolJob *job);

#endif
