// Heap memory for the whole library. Every allocation goes through here so
// that a test can make the Nth one fail and so that nothing throws.
#ifndef PZIP_PLATFORM_MEMORY_H
#define PZIP_PLATFORM_MEMORY_H

#include <cstddef>

// A block of size bytes (at least one), or null when memory is short.
void *AllocMemory(size_t size);
// The same, zero-filled.
void *AllocZeroed(size_t size);
// Releases a block from AllocMemory or AllocZeroed; null is ignored.
void FreeMemory(void *block);
// A new copy of text, or null when memory is short.
char *CopyText(const char *text);

#endif
