// The log's directory stands in for the Windows directory of the original
// platform.
#include "platform/log_directory.h"

#include <cstdlib>
#include <cstring>

bool GetLogDirectory(char *buffer, size_t size) {
    const char *directory = std::getenv("PZIP_LOG_DIR");
    if (!directory || !*directory) directory = std::getenv("HOME");
    if (!directory || !*directory) directory = ".";
    size_t length = std::strlen(directory);
    if (length + 1 > size) return false;
    std::memcpy(buffer, directory, length + 1);
    return true;
}
