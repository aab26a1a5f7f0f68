// Files of the fuzz targets that run whole runs: a scratch folder of the
// process (in memory where /dev/shm is there) and whole-file reads.
#ifndef PZIP_FUZZ_FUZZ_FILES_H
#define PZIP_FUZZ_FUZZ_FILES_H

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// A fresh folder named after what; aborts when none can be made.
inline std::string MakeScratchFolder(const char *what) {
    const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    char pattern[256];
    std::snprintf(pattern, sizeof pattern, "%s/pzip-%s-XXXXXX", base, what);
    if (!mkdtemp(pattern)) abort();
    return pattern;
}

inline std::string ReadWhole(const std::string &path) {
    std::string bytes;
    if (FILE *file = std::fopen(path.c_str(), "rb")) {
        char buffer[8192];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
        std::fclose(file);
    }
    return bytes;
}

#endif
