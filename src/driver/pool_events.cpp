// What a worker records of an entry for the run's thread to tell: each
// change of the progress percentage and the line-end warning, with where
// the output stood, in the order they came.
#include <cstring>

#include "driver/entry_pool_internal.h"
#include "platform/memory.h"
#include "run_state.h"

namespace {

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

}  // namespace

const EntryHooks workerHooks = {RecordProgress, RecordBinaryLineEnds};

void ReleaseJobEvents(PoolJob *job) {
    if (job->eventArray != job->inlineEvents) FreeMemory(job->eventArray);
    job->eventArray = job->inlineEvents;
}
