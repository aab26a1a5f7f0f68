// Heap memory with the allocation counter that fault tests use.
#include "platform/memory.h"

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
    // AllocMemory makes the copy, so FreeMemory releases it.
    char *copy = static_cast<char *>(AllocMemory(length + 1));
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}
