// Pieces shared by the files of the file selection and nobody else.
#ifndef PZIP_SELECT_SELECT_INTERNAL_H
#define PZIP_SELECT_SELECT_INTERNAL_H

#include <cstdint>

// 1 when nothing follows the name's drive prefix and leading separators
// ('C:', '/', 'C:\\'): a name that stands for the root itself.
int16_t IsRootName(const char *name);
// The same for a name found on disk, where only slashes make the root.
int16_t IsRootNameOfFile(const char *name);

#endif
