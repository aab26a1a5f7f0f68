// How many processors this process may run on.
#ifndef PZIP_PLATFORM_PROCESSORS_H
#define PZIP_PLATFORM_PROCESSORS_H

#include <cstdint>

// The processors of the process's affinity mask (at least 1).
int32_t ProcessorsAvailable();

#endif
