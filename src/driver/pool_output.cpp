// A job's output: chunks of memory while the pool's budget allows, then
// the rest in its worker's spill file; copied into the archive, in order,
// on the run's thread. Output that cannot be held either way is lost, and
// the job is handed back to the run's thread. A job's place in the spill
// file is given back to the disk as soon as the job is released.
#include <cstring>

#include "driver/entry_pool_internal.h"
#include "platform/memory.h"
#include "platform/spill_file.h"

namespace {

// The first chunk of an entry's output is small (most entries are), later
// ones double up to the largest.
constexpr uint32_t FIRST_CHUNK = 16384;
constexpr uint32_t LARGEST_CHUNK = 1u << 20;
constexpr uint64_t ENTRY_MEMORY_LIMIT = POOL_MEMORY_BUDGET / 4;
// A spill file no entry still needs is emptied once it is this long.
constexpr uint64_t SPILL_EMPTY_LENGTH = uint64_t{256} << 20;
// Each job's spilled output starts on a page of its own, so that the pages
// it alone used go back to the disk whole when it is released.
constexpr uint64_t SPILL_ALIGNMENT = 4096;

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
    EntryPool *pool = job->pool;
    if (pool->spillFailed.load(std::memory_order_relaxed)) return false;
    if (worker->spillHandle < 0) {
        worker->spillHandle = OpenSpillFile(pool->spillDirectory);
        if (worker->spillHandle < 0) {
            pool->spillFailed.store(true, std::memory_order_relaxed);
            return false;
        }
    }
    if (worker->spillReaders.load(std::memory_order_acquire) == 0) {
        if (worker->spillEnd >= SPILL_EMPTY_LENGTH) EmptySpillFile(worker->spillHandle);
        worker->spillEnd = 0;
    }
    worker->spillReaders.fetch_add(1, std::memory_order_relaxed);
    job->spilling = true;
    worker->spillEnd = (worker->spillEnd + SPILL_ALIGNMENT - 1) & ~(SPILL_ALIGNMENT - 1);
    job->spillOffset = worker->spillEnd;
    job->spillLength = 0;
    return true;
}

}  // namespace

// outputLength counts the spilled bytes while the job is worked on.
bool WriteToJob(void *context, const uint8_t *data, size_t count) {
    PoolJob *job = static_cast<PoolJob *>(context);
    while (count > 0 && !job->spilling) {
        OutputChunk *chunk = job->lastChunk;
        if (!chunk || chunk->used == chunk->capacity) chunk = NewChunk(job);
        if (!chunk) {
            if (!StartSpilling(job)) {
                job->outputLost = true;
                return false;
            }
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
    if (!WriteSpillFile(worker->spillHandle, data, count, worker->spillEnd)) {
        // Whatever part of it went to the disk is given back with the job.
        job->spillLength += count;
        worker->spillEnd += count;
        job->outputLost = true;
        job->pool->spillFailed.store(true, std::memory_order_relaxed);
        return false;
    }
    worker->spillEnd += count;
    job->spillLength += count;
    job->outputLength += count;
    return true;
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
    uint8_t *buffer = job->pool->copyBuffer;
    bool read = true;
    while (read && from < to) {
        size_t count = to - from < SPILL_COPY_BUFFER ? static_cast<size_t>(to - from) : SPILL_COPY_BUFFER;
        read = ReadSpillFile(job->worker->spillHandle, buffer, count, job->spillOffset + (from - job->memoryLength));
        if (read) WriteStream(buffer, count, stream);
        from += count;
    }
    return read;
}

void ReleaseJobOutput(PoolJob *job) {
    for (OutputChunk *chunk = job->firstChunk; chunk;) {
        OutputChunk *next = chunk->next;
        FreeMemory(chunk);
        chunk = next;
    }
    job->firstChunk = job->lastChunk = nullptr;
    job->pool->memoryHeld.fetch_sub(job->memoryHeld);
    job->memoryHeld = 0;
    job->memoryLength = 0;
    if (job->spilling) {
        // Given back before the place is let go: once no job reads the
        // file, its worker may write it again from the start.
        FreeSpillRange(job->worker->spillHandle, job->spillOffset, job->spillLength);
        job->worker->spillReaders.fetch_sub(1, std::memory_order_release);
    }
    job->spilling = false;
    job->spillLength = 0;
}
