// Makes the directories on the archive's path exist before the run opens it.
// The current directory is never changed: relative names keep meaning what
// the host meant, and other threads of the host are not moved.
#include <sys/stat.h>

#include <cerrno>

#include "api/entry_point.h"
#include "platform/file_ops.h"

namespace {

bool IsDirectory(const char *path) {
    struct stat status;
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// The empty prefix of an absolute name is the root, which exists.
bool MakeDirectoryExist(const char *path) {
    if (!*path || IsDirectory(path)) return true;
    if (MakeDirectory(path) == 0) return true;
    return errno == EEXIST && IsDirectory(path);
}

}  // namespace

bool MakeArchiveDirectories(char *name) {
    for (size_t i = 0; name[i]; ++i) {
        if (name[i] != '/') continue;
        // The root of a drive (C:/) is taken with its separator.
        size_t end = (i == 2 && name[1] == ':') ? i + 1 : i;
        char saved = name[end];
        name[end] = '\0';
        bool made = MakeDirectoryExist(name);
        name[end] = saved;
        if (!made) return false;
    }
    return true;
}
