// The progress invokers: the host's callback is called only when the
// percentage has changed since its last call.
#include "run_state.h"

int32_t SharePercent(int64_t total, int64_t done) {
    if (total <= 0) return -1;
    if (done < 0) done = 0;
    if (done > total) done = total;
    // Past 2^56 bytes done * 100 would overflow: such totals are scaled down.
    while (total > INT64_MAX / 100) {
        total >>= 8;
        done >>= 8;
    }
    return static_cast<int32_t>(done * 100 / total);
}

namespace {

void Report(const StatusHook &hook, int16_t *lastPercent, const char *text, int64_t total,
            int64_t done) {
    if (!hook.callback) return;
    int32_t percent = SharePercent(total, done);
    if (percent < 0) return;
    if (static_cast<int16_t>(percent) == *lastPercent) return;
    *lastPercent = static_cast<int16_t>(percent);
    hook.callback(text, percent, hook.userData);
}

}  // namespace

void ReportMajor(const char *text, int64_t total, int64_t done) {
    Report(runState.majorStatus, &runState.lastMajorPercent, text, total, done);
}

void ReportMinor(const char *text, int64_t total, int64_t done) {
    Report(runState.minorStatus, &runState.lastMinorPercent, text, total, done);
}
