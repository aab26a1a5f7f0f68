// Where the diagnostic log lives on this platform.
#ifndef PZIP_PLATFORM_LOG_DIRECTORY_H
#define PZIP_PLATFORM_LOG_DIRECTORY_H

#include <cstddef>

// Fills buffer with the log's directory: PZIP_LOG_DIR when set and not empty,
// else HOME, else the current directory ("."). Returns false when it does not
// fit.
bool GetLogDirectory(char *buffer, size_t size);

#endif
