// The processor count from the affinity mask, which a container or taskset
// may have narrowed below the machine's count.
#include "platform/processors.h"

#include <sched.h>
#include <unistd.h>

int32_t ProcessorsAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int32_t>(online) : 1;
}
