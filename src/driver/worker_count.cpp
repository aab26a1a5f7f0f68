// The host's thread setting, and the number of workers a run takes from it.
#include <atomic>

#include "driver/entry_pool.h"
#include "platform/processors.h"
#include "run_state.h"

namespace {

std::atomic<int32_t> threadSetting{0};

}  // namespace

void SetThreadSetting(int32_t count) { threadSetting.store(count); }

int32_t WorkersForRun() {
    int32_t setting = threadSetting.load();
    if (setting == 0) setting = ProcessorsAvailable();
    if (setting > MOST_WORKERS) setting = MOST_WORKERS;
    return setting < 1 ? 1 : setting;
}

int32_t RunThreads() { return runState.runThreads > 0 ? runState.runThreads : WorkersForRun(); }
