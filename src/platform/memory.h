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
// Asks the system to back the whole pages within length bytes from start
// with memory now, in one call, rather than page by page as they are first
// written (each first write is a fault, about a microsecond). Only for
// memory about to be filled; nothing is lost where the system declines.
void PrefaultMemory(void *start, size_t length);

#endif
