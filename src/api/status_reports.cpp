// The progress invokers: the host's callback is called only when the
// percentage has changed since its last call.
#include "run_state.h"

namespace {

void Report(const StatusHook &hook, int16_t *lastPercent, const char *text, int32_t total,
            int32_t done) {
    if (!hook.callback) return;
    // An input without a length (a pipe) has no meaningful percentage, so
    // nothing is reported for it. The product is taken in 64 bits: done * 100
    // leaves 32 bits for totals above 21474836.
    if (total <= 0) return;
    // A file that grows while it is read, or line ends made longer, deliver
    // more than its length: the share never passes 100.
    int64_t share = static_cast<int64_t>(done) * 100 / total;
    int32_t percent = share < 0 ? 0 : share > 100 ? 100 : static_cast<int32_t>(share);
    if (static_cast<int16_t>(percent) == *lastPercent) return;
    *lastPercent = static_cast<int16_t>(percent);
    hook.callback(text, percent, hook.userData);
}

}  // namespace

void ReportMajor(const char *text, int32_t total, int32_t done) {
    Report(runState.majorStatus, &runState.lastMajorPercent, text, total, done);
}

void ReportMinor(const char *text, int32_t total, int32_t done) {
    Report(runState.minorStatus, &runState.lastMinorPercent, text, total, done);
}
