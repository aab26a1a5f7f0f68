// The report of a broken assertion (see checks.h), in the builds that keep them.
#include "checks.h"

#if PZIP_CHECKS_KEPT
#include <cstdio>

void FailCheck(const char *condition, const char *file, int line) {
    std::fprintf(stderr, "pzip: internal check failed: %s (%s:%d)\n", condition, file, line);
    std::fflush(stderr);
    __builtin_trap();
}
#endif
