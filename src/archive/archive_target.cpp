// The file an archive name stands for. It must be a regular file, a link to
// one, or nothing yet; a directory, FIFO, device or socket is refused before
// it is opened (opening a FIFO would wait for ever, a device never ends). A
// link is followed to the file it points at, which is then the archive: its
// folder holds the temporary archive, and the link itself stays a link.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "archive/archive.h"
#include "platform/memory.h"

namespace {

constexpr int MOST_LINKS = 40;  // as many as the system follows in one name

// The target of the link at path, relative targets taken from the link's
// folder; null when it cannot be read or memory is short.
char *FollowLink(const char *path) {
    struct stat status;
    if (lstat(path, &status) != 0) return nullptr;
    size_t room = status.st_size > 0 ? static_cast<size_t>(status.st_size) + 1 : 4096;
    char *target = static_cast<char *>(AllocMemory(room));
    if (!target) return nullptr;
    ssize_t length = readlink(path, target, room);
    if (length < 0 || static_cast<size_t>(length) >= room) {
        FreeMemory(target);
        return nullptr;
    }
    target[length] = '\0';
    const char *slash = std::strrchr(path, '/');
    if (target[0] == '/' || !slash) return target;
    size_t folder = static_cast<size_t>(slash - path) + 1;
    char *joined = static_cast<char *>(AllocMemory(folder + static_cast<size_t>(length) + 1));
    if (joined) {
        std::memcpy(joined, path, folder);
        std::memcpy(joined + folder, target, static_cast<size_t>(length) + 1);
    }
    FreeMemory(target);
    return joined;
}

}  // namespace

int16_t SettleArchiveName(char **name) {
    if (std::strcmp(*name, "-") == 0) return 0;
    for (int hop = 0; hop <= MOST_LINKS; ++hop) {
        struct stat status;
        // A name that cannot be examined (a missing folder, no permission)
        // is left to the steps that open it and report why.
        if (lstat(*name, &status) != 0) return 0;
        if (S_ISREG(status.st_mode)) return 0;
        if (!S_ISLNK(status.st_mode)) break;
        char *target = FollowLink(*name);
        if (!target) return ERR_MEMORY;
        FreeMemory(*name);
        *name = target;
    }
    return ERR_ARGUMENTS;
}
