// The run's early writeback: with threads to spare, the new archive is
// handed on to the disk behind the write point in steps while the entries
// are written, so that the sync that ends the run (the archive is on disk
// before it takes the old one's place) waits only for the last step. On a
// fast run the sync of a whole archive at the end would otherwise be a
// good part of the run's time, with every thread idle.
#include <cstring>

#include "driver/entry_pool.h"
#include "platform/file_ops.h"
#include "platform/writeback.h"
#include "run_state.h"

namespace {

// Large enough that the file system maps and submits long runs of pages
// at once, small enough that the disk is kept busy as the archive grows.
constexpr uint64_t WRITEBACK_STEP = uint64_t{8} << 20;

}  // namespace

void StartRunWriteback() {
    runState.writeback = nullptr;
    runState.writebackOffset = runState.outputOffset;
    // On one thread the run does its work alone, the sync included; a pipe
    // has no disk behind it.
    if (RunThreads() < 2 || !runState.outputFile || std::strcmp(runState.archiveName, "-") == 0) return;
    runState.writeback = StartWriteback(StreamHandle(runState.outputFile), runState.outputOffset);
}

void WriteBackBehind() {
    if (!runState.writeback || runState.outputOffset < runState.writebackOffset + WRITEBACK_STEP) return;
    runState.writebackOffset = runState.outputOffset;
    WriteBackUpTo(runState.writeback, runState.outputOffset);
}

void StopRunWriteback() {
    Writeback *writeback = runState.writeback;
    runState.writeback = nullptr;
    StopWriteback(writeback);
}
