// Unnamed and exclusively created temporary files, space reservation, and
// the owner and mode a finished archive takes over from the old one.
#include "platform/temp_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/fault.h"

namespace {

const char nameAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Bytes from the kernel's random source; when it cannot give them (a very
// old kernel), a mix of the time, the process and a counter, still unlike
// the names before it.
void FillRandomBytes(uint8_t *bytes, size_t count) {
    if (getrandom(bytes, count, GRND_NONBLOCK) == static_cast<ssize_t>(count)) return;
    static std::atomic<uint64_t> counter{0};
    uint64_t state = static_cast<uint64_t>(time(nullptr)) * 0x9E3779B97F4A7C15ull ^
                     static_cast<uint64_t>(getpid()) << 20 ^ counter.fetch_add(1) * 0xD1B54A32D192ED03ull;
    for (size_t i = 0; i < count; ++i) {
        state ^= state >> 29;
        state *= 0xBF58476D1CE4E5B9ull;
        bytes[i] = static_cast<uint8_t>(state >> 56);
    }
}

}  // namespace

void FillRandomName(char *six) {
    uint8_t bytes[RANDOM_NAME_LENGTH];
    FillRandomBytes(bytes, sizeof bytes);
    for (size_t i = 0; i < RANDOM_NAME_LENGTH; ++i) six[i] = nameAlphabet[bytes[i] % (sizeof nameAlphabet - 1)];
}

int CreateUnnamedFile(const char *directory) {
#ifdef O_TMPFILE
    if (FailThisOperation()) return -1;
    // Linking the file into place later goes through /proc.
    if (access("/proc/self/fd", X_OK) != 0) return -1;
    return open(directory[0] ? directory : ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#else
    (void)directory;
    return -1;
#endif
}

int CreateFileExclusive(const char *name) {
    if (FailThisOperation()) {
        errno = EIO;
        return -1;
    }
    return open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

int LinkUnnamedFile(int handle, const char *name) {
    if (FailThisOperation()) {
        errno = EIO;
        return -1;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", handle);
    return linkat(AT_FDCWD, path, AT_FDCWD, name, AT_SYMLINK_FOLLOW);
}

int ReserveFileSpace(int handle, int64_t length) {
    if (FailThisOperation()) return -1;
    struct stat status;
    if (fstat(handle, &status) != 0) return -1;
    if (length <= status.st_size) return 0;
    int result = fallocate(handle, FALLOC_FL_KEEP_SIZE, status.st_size, length - status.st_size);
    if (result == 0) return 0;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return -1;
    // Without reservation the space is taken by writing zeros past the end,
    // then given back to the file's old length: what counts is whether the
    // writes succeed.
    static const uint8_t zeros[8192] = {};
    int64_t at = status.st_size;
    bool written = true;
    while (written && at < length) {
        size_t count = length - at < static_cast<int64_t>(sizeof zeros) ? static_cast<size_t>(length - at) : sizeof zeros;
        written = WriteAllAt(handle, zeros, count, at) == 0;
        at += static_cast<int64_t>(count);
    }
    if (!written) {
        if (ftruncate(handle, status.st_size) != 0) return -1;
        return -1;
    }
    return 0;
}

int WriteAllAt(int handle, const void *bytes, size_t count, int64_t offset) {
    if (FailThisOperation()) return -1;
    const uint8_t *from = static_cast<const uint8_t *>(bytes);
    while (count > 0) {
        ssize_t done = pwrite(handle, from, count, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return -1;
        from += done;
        count -= static_cast<size_t>(done);
        offset += done;
    }
    return 0;
}

int ReadAllAt(int handle, void *bytes, size_t count, int64_t offset) {
    if (FailThisOperation()) return -1;
    uint8_t *into = static_cast<uint8_t *>(bytes);
    while (count > 0) {
        ssize_t done = pread(handle, into, count, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return -1;
        into += done;
        count -= static_cast<size_t>(done);
        offset += done;
    }
    return 0;
}

uint32_t NewFileMode() {
    // The umask is read where the kernel shows it, so that no other thread
    // ever sees it changed; only without /proc is it set and put back.
    uint32_t mask = 022;
    bool found = false;
    if (FILE *status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
    }
    if (!found) {
        mode_t old = umask(022);
        umask(old);
        mask = old;
    }
    return 0666u & ~mask;
}

void TakeOverOwnerAndMode(int handle, const FileIdentity &identity) {
    struct stat status;
    if (fstat(handle, &status) == 0 && (status.st_uid != identity.owner || status.st_gid != identity.group)) {
        // Only a privileged process may give a file away; any process may
        // give it a group it belongs to.
        if (fchown(handle, identity.owner, identity.group) != 0 && fchown(handle, static_cast<uid_t>(-1), identity.group) != 0) {
        }
    }
    // After the owner: a change of owner clears the set-id bits.
    fchmod(handle, static_cast<mode_t>(identity.mode & 0777));
}
