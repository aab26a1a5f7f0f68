// The one run state of the library, and the cancel word that other threads
// and signal handlers may set while a run is under way.
#include "run_state.h"

#include <atomic>

RunState runState;

namespace {

// One word, changed only by atomic steps, so that a signal handler can set it
// without a lock: bit 0 a cancel was asked for, bit 1 a run is under way, the
// bits above count the runs. A cancel marks only the run it saw under way; a
// run that begins later starts from a fresh word.
std::atomic<uint64_t> cancelWord{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "a signal handler needs a lock-free cancel word");

constexpr uint64_t CANCEL_ASKED = 1;
constexpr uint64_t RUN_UNDER_WAY = 2;
constexpr uint64_t RUN_STEP = 4;

}  // namespace

void OpenCancelWindow() {
    uint64_t runs = cancelWord.load() & ~(RUN_STEP - 1);
    cancelWord.store(runs + RUN_STEP + RUN_UNDER_WAY);
}

void CloseCancelWindow() { cancelWord.store(cancelWord.load() & ~(RUN_STEP - 1)); }

void RequestCancel() {
    uint64_t word = cancelWord.load();
    while ((word & RUN_UNDER_WAY) && !(word & CANCEL_ASKED))
        if (cancelWord.compare_exchange_weak(word, word | CANCEL_ASKED)) return;
}

bool CancelRequested() { return (cancelWord.load(std::memory_order_relaxed) & CANCEL_ASKED) != 0; }
