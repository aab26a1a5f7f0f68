// Where a run may go back to and write again without its worker pool. A
// full disk met while the workers live may be full of their spilled
// output, and a failed allocation may be for want of the memory they hold:
// the run then stops the pool and goes back to the archive's end as it was
// at the start of an entry all of whose bytes before were in the file,
// copies again the old entries copied since (their offsets in the old
// archive are noted with them) and goes on alone. Going back no further
// than such a place, every write falls where one thread's falls.
#include <cstring>

#include "archive/archive.h"
#include "driver/entry_pool.h"
#include "driver/pipeline_internal.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "run_state.h"

namespace {

struct CopyMade {
    ZipEntry *entry;
    uint64_t oldOffset;
};
struct RestartPlace {
    bool rewindable;   // the archive can be cut back (not a pipe)
    bool known;
    uint64_t start;
    CopyMade *copies;
    uint32_t count;
    uint32_t room;
};
RestartPlace restart;

}  // namespace

void BeginRestartPlaces() {
    restart = RestartPlace{};
    // Standard output is never cut back, whatever it is.
    restart.rewindable = runState.pool && !StreamIsSequential(runState.outputFile) &&
                         TellStream(runState.outputFile) >= 0;
}

// At the start of each entry.
void NoteRestartPlace() {
    if (!runState.pool || !restart.rewindable) {
        restart.known = false;
    } else if (StreamWrittenOut(runState.outputFile)) {
        restart.known = true;
        restart.start = runState.outputOffset;
        restart.count = 0;
    }
}

void NoteCopy(ZipEntry *entry) {
    if (!restart.known) return;
    if (restart.count == restart.room) {
        uint32_t room = restart.room ? restart.room * 2 : 64;
        CopyMade *larger = static_cast<CopyMade *>(AllocMemory(room * sizeof(CopyMade)));
        if (!larger) {
            restart.known = false;
            return;
        }
        if (restart.count) std::memcpy(larger, restart.copies, restart.count * sizeof(CopyMade));
        FreeMemory(restart.copies);
        restart.copies = larger;
        restart.room = room;
    }
    restart.copies[restart.count++] = CopyMade{entry, entry->localOffset};
}

void ForgetRestartPlace() { restart.known = false; }

void ReleaseRestartPlaces() {
    FreeMemory(restart.copies);
    restart = RestartPlace{};
}

bool MayRestart() { return runState.pool && restart.known; }

int16_t RestartWithoutPool(ZipEntry **failed) {
    *failed = nullptr;
    int16_t cut = GoOnWithoutPool(restart.start);
    if (cut != 0) return cut;
    restart.known = false;
    for (uint32_t n = 0; n < restart.count; ++n) {
        ZipEntry *entry = restart.copies[n].entry;
        entry->localOffset = restart.copies[n].oldOffset;
        int16_t result = CopyEntry(entry, runState.inputFile, runState.outputFile);
        if (result != 0) {
            *failed = entry;
            return result;
        }
    }
    return 0;
}

