// Spill files: O_TMPFILE where the file system has it, else a file of a
// random name that is removed at once.
#include "platform/spill_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/fault.h"

// Creates the file and hands back a bare handle, which is all the state the other functions share:
// they move data by explicit offset, free ranges or the whole file, and finally close it. Any
// failure to open with O_TMPFILE leads to the named fallback.
int OpenSpillFile(const char *directory) {
    if (FailThisOperation()) return -1;
    int handle = open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (handle >= 0) return handle;
    for (int attempt = 0; attempt < 16; ++attempt) {
        uint64_t random = 0;
        if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
        char name[4200];
        int length = std::snprintf(name, sizeof name, "%s/.pzip-spill-%016llx", directory,
                                   static_cast<unsigned long long>(random));
        if (length < 0 || static_cast<size_t>(length) >= sizeof name) return -1;
        // O_EXCL refuses a name already present, even a symbolic link; only that case (EEXIST)
        // draws another random name, up to 16 in all.
        handle = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (handle >= 0) {
            // The open handle keeps the data alive without a name.
            unlink(name);
            return handle;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

bool WriteSpillFile(int handle, const void *data, size_t count, uint64_t offset) {
    if (FailThisOperation()) return false;
    const char *from = static_cast<const char *>(data);
    while (count > 0) {
        // A write may be partial: 4096 done of 10000 leaves 5904 to go at offset + 4096.
        ssize_t done = pwrite(handle, from, count, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        from += done;
        offset += static_cast<uint64_t>(done);
        count -= static_cast<size_t>(done);
    }
    return true;
}

bool ReadSpillFile(int handle, void *data, size_t count, uint64_t offset) {
    if (FailThisOperation()) return false;
    char *to = static_cast<char *>(data);
    while (count > 0) {
        ssize_t done = pread(handle, to, count, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        // Zero means the file ended before count bytes; the buffer may already be partly filled.
        if (done <= 0) return false;
        to += done;
        offset += static_cast<uint64_t>(done);
        count -= static_cast<size_t>(done);
    }
    return true;
}

void FreeSpillRange(int handle, uint64_t offset, uint64_t length) {
    // fallocate rejects a zero length.
    if (length == 0) return;
    // Linux requires KEEP_SIZE with PUNCH_HOLE.
    if (fallocate(handle, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                  static_cast<off_t>(length)) != 0) {
        // A file system without holes gives the space back when the file
        // is emptied or closed.
    }
}

void EmptySpillFile(int handle) {
    if (ftruncate(handle, 0) != 0) {
        // The space comes back when the file is closed.
    }
}

void CloseSpillFile(int handle) {
    // Accepts the -1 of a failed OpenSpillFile.
    if (handle >= 0) close(handle);
}
