// The host's choice of how many threads compress a run's files.
#include "driver/entry_pool.h"
#include "pzip.h"

extern "C" PZIP_API int16_t PZIPSetThreads(int32_t count) {
    if (count < 0) return ERR_ARGUMENTS;
    SetThreadSetting(count > MOST_WORKERS ? MOST_WORKERS : count);
    return PZIP_OK;
}
