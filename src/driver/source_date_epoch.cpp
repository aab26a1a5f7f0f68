// SOURCE_DATE_EPOCH, the reproducible-builds convention: read once when a
// run begins, like ZIPOPT. Its value is a plain count of seconds since 1970;
// an empty value counts as unset. Any other value stops the run with
// ERR_ARGUMENTS: a build that asked for reproducible bytes and silently got
// the files' own times would only find out when two builds differ.
#include <cstdlib>

#include "driver/options.h"
#include "run_state.h"

void ReadSourceDateEpoch() {
    runState.settings.timeLimitGiven = 0;
    runState.settings.timeLimit = 0;
    const char *value = std::getenv("SOURCE_DATE_EPOCH");
    if (!value || !*value) return;
    int64_t total = 0;
    for (const char *c = value; *c; ++c) {
        if (*c < '0' || *c > '9' || total > (INT64_MAX - 9) / 10) {
            FailRun(ERR_ARGUMENTS, "SOURCE_DATE_EPOCH is not a number of seconds since 1970");
            return;
        }
        total = total * 10 + (*c - '0');
    }
    runState.settings.timeLimitGiven = 1;
    runState.settings.timeLimit = total;
}
