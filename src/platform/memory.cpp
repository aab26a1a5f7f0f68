// Heap memory with the allocation counter that fault tests use.
#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/fault.h"

void *AllocMemory(size_t size) {
    if (FailThisAllocation()) return nullptr;
    // malloc(0) may return null, which a caller would take for a failure, so size 0 asks for one
    // byte.
    return std::malloc(size ? size : 1);
}

void *AllocZeroed(size_t size) {
    if (FailThisAllocation()) return nullptr;
    return std::calloc(1, size ? size : 1);
}

void FreeMemory(void *block) { std::free(block); }

char *CopyText(const char *text) {
    size_t length = std::strlen(text);
    char *copy = static_cast<char *>(AllocMemory(length + 1));
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

// Kernels before 5.14 know no such advice and refuse it: the pages then
// fault in as they are written.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

void PrefaultMemory(void *start, size_t length) {
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    if (page == 0 || page > UINTPTR_MAX / 2) return;
    uintptr_t from = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(start) + length) & ~(page - 1);
    if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
}
