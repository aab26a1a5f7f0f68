// Unnamed temporary files for output held aside: gone from the disk once
// closed (or when the process ends), whatever happens to the run. Reads and
// writes name their offset, so that one thread may write a file while
// another reads what was written earlier. Each call can be made to fail by
// fault injection.
#ifndef PZIP_PLATFORM_SPILL_FILE_H
#define PZIP_PLATFORM_SPILL_FILE_H

#include <cstddef>
#include <cstdint>

// A new file in directory, open for reading and writing, readable by no
// one else; -1 when none can be made.
int OpenSpillFile(const char *directory);
// All count bytes at offset; false when they were not all written or read.
bool WriteSpillFile(int handle, const void *data, size_t count, uint64_t offset);
bool ReadSpillFile(int handle, void *data, size_t count, uint64_t offset);
// Gives the space of length bytes at offset back to the disk; the file
// keeps its length and reads zeros there.
void FreeSpillRange(int handle, uint64_t offset, uint64_t length);
// Gives back the file's space: its length becomes 0.
void EmptySpillFile(int handle);
void CloseSpillFile(int handle);

#endif
