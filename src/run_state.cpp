// The one run state of the library, and the cancel word that other threads
// and signal handlers may set while a run is under way.
#include "run_state.h"

#include <atomic>

RunState runState;

namespace {

// One word, changed only by atomic steps, so that a signal handler can set it
// without a lock: bit 0 a cancel was asked for, bit 1 a run is under way,
// bit 2 a cancel made before the next run begins is kept for it, the bits
// above count the runs. A cancel marks only the run it saw under way (or the
// next one, while bit 2 is set); a run that begins later starts from a fresh
// word.
std::atomic<uint64_t> cancelWord{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "a signal handler needs a lock-free cancel word");

constexpr uint64_t CANCEL_ASKED = 1;
constexpr uint64_t RUN_UNDER_WAY = 2;
constexpr uint64_t CANCEL_KEPT = 4;
constexpr uint64_t RUN_STEP = 8;

}  // namespace

// Compare-and-swap steps, so that a cancel from a signal handler or another
// thread that comes in between is never overwritten.
void OpenCancelWindow() {
    uint64_t word = cancelWord.load();
    for (;;) {
        uint64_t runs = word & ~(RUN_STEP - 1);
        uint64_t kept = (word & CANCEL_KEPT) ? (word & CANCEL_ASKED) : 0;
        if (cancelWord.compare_exchange_weak(word, runs + RUN_STEP + RUN_UNDER_WAY + kept)) return;
    }
}

// A hold asked for during the run is for the next one and stays.
void CloseCancelWindow() {
    uint64_t word = cancelWord.load();
    while (!cancelWord.compare_exchange_weak(word, (word & ~(RUN_STEP - 1)) | (word & CANCEL_KEPT))) {
    }
}

void KeepNextCancel() { cancelWord.fetch_or(CANCEL_KEPT); }

void RequestCancel() {
    uint64_t word = cancelWord.load();
    while ((word & (RUN_UNDER_WAY | CANCEL_KEPT)) && !(word & CANCEL_ASKED))
        if (cancelWord.compare_exchange_weak(word, word | CANCEL_ASKED)) return;
}

bool CancelRequested() { return (cancelWord.load(std::memory_order_relaxed) & CANCEL_ASKED) != 0; }
