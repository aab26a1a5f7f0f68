// Files that must never be seen half-written: the temporary archive, made
// unnamed where the file system allows it (so that even a killed process
// leaves nothing) or under a random name made exclusively, given its final
// name only when complete; the space a copy needs, reserved before anything
// is overwritten; and the bits and owner a finished file takes over.
#ifndef PZIP_PLATFORM_TEMP_FILE_H
#define PZIP_PLATFORM_TEMP_FILE_H

#include <cstddef>
#include <cstdint>

#include "run_state.h"

// Length of the random part of a temporary name ("_Z" and six characters).
constexpr size_t RANDOM_NAME_LENGTH = 6;

// Fills the six characters of a temporary name after its "_Z" with letters
// and digits from the system's random source.
void FillRandomName(char *six);

// An unnamed file in directory ("" for the current one), readable and
// writable by the owner only; -1 where the file system (or a missing /proc)
// does not allow linking such a file into place later.
int CreateUnnamedFile(const char *directory);
// Creates name exclusively, never through a link, readable and writable by
// the owner only; -1 with errno set.
int CreateFileExclusive(const char *name);
// Gives the unnamed file of handle the name, which must not exist; 0 or -1
// with errno set (EEXIST when the name is taken).
int LinkUnnamedFile(int handle, const char *name);

// Reserves the blocks from the file's length up to length, without changing
// what the file holds; 0, or -1 when the space is not there (the file is
// then as it was).
int ReserveFileSpace(int handle, int64_t length);
// Writes count bytes at offset, all of them; 0 or -1.
int WriteAllAt(int handle, const void *bytes, size_t count, int64_t offset);
// Reads count bytes at offset, all of them; 0 or -1.
int ReadAllAt(int handle, void *bytes, size_t count, int64_t offset);

// The permission bits a new file gets from the process: 0666 less the umask.
uint32_t NewFileMode();
// Gives the file of handle the owner and group (where the process may set
// them) and then the permission bits of identity.
void TakeOverOwnerAndMode(int handle, const FileIdentity &identity);

#endif
