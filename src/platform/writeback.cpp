// The writeback thread: sync_file_range in write-only mode starts the
// disk's writes of a range and returns without waiting for them, but the
// call itself does the file system's work of mapping and submitting the
// pages, and may wait for room in the disk's queue; here that time is
// spent beside the run's thread, not on it.
#include "platform/writeback.h"

#include <fcntl.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/memory.h"
#include "platform/threads.h"

struct Writeback {
    std::mutex lock;
    std::condition_variable asked;
    int handle;
    uint64_t requested;   // the file may go out up to here
    uint64_t started;     // its writes are started up to here
    bool stopping;
    pthread_t thread;
};

namespace {

void *WritebackMain(void *argument) {
    Writeback *writeback = static_cast<Writeback *>(argument);
    std::unique_lock<std::mutex> hold(writeback->lock);
    for (;;) {
        while (!writeback->stopping && writeback->requested == writeback->started) writeback->asked.wait(hold);
        if (writeback->requested == writeback->started) break;
        uint64_t from = writeback->started;
        uint64_t to = writeback->requested;
        hold.unlock();
        // A hint: a range that cannot be written out now is synced at the end.
        sync_file_range(writeback->handle, static_cast<off_t>(from), static_cast<off_t>(to - from),
                        SYNC_FILE_RANGE_WRITE);
        hold.lock();
        writeback->started = to;
    }
    return nullptr;
}

}  // namespace

Writeback *StartWriteback(int handle, uint64_t start) {
    void *memory = AllocMemory(sizeof(Writeback));
    if (!memory) return nullptr;
    Writeback *writeback = new (memory) Writeback();
    writeback->handle = handle;
    writeback->requested = writeback->started = start;
    writeback->stopping = false;
    if (!StartThread(&writeback->thread, WritebackMain, writeback)) {
        writeback->~Writeback();
        FreeMemory(memory);
        return nullptr;
    }
    return writeback;
}

void WriteBackUpTo(Writeback *writeback, uint64_t end) {
    std::lock_guard<std::mutex> hold(writeback->lock);
    if (end <= writeback->requested) return;
    writeback->requested = end;
    writeback->asked.notify_one();
}

void StopWriteback(Writeback *writeback) {
    if (!writeback) return;
    {
        std::lock_guard<std::mutex> hold(writeback->lock);
        writeback->stopping = true;
        // What was handed on last is not waited for: the final sync writes it.
        writeback->requested = writeback->started;
        writeback->asked.notify_one();
    }
    pthread_join(writeback->thread, nullptr);
    writeback->~Writeback();
    FreeMemory(writeback);
}
