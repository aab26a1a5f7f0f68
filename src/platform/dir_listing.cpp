// Directory listing and DOS attributes made from POSIX file status.
#include "platform/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/memory.h"
#include "pzip.h"

namespace {

bool IsDotName(const char *name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

int CompareListed(const void *p, const void *q) {
    // strcmp compares the bytes as unsigned char: byte order.
    return std::strcmp(static_cast<const ListedEntry *>(p)->name,
                       static_cast<const ListedEntry *>(q)->name);
}

bool GrowListing(DirListing *listing) {
    uint32_t capacity = listing->capacity ? listing->capacity * 2 : 16;
    ListedEntry *grown = static_cast<ListedEntry *>(AllocMemory(capacity * sizeof(ListedEntry)));
    if (!grown) return false;
    if (listing->count) std::memcpy(grown, listing->entries, listing->count * sizeof(ListedEntry));
    FreeMemory(listing->entries);
    listing->entries = grown;
    listing->capacity = capacity;
    return true;
}

}  // namespace

// A file counts as read-only when nobody may write it by its mode, or when
// this process may not (a privileged process may write any file, so the
// mode decides there).
uint8_t MakeDosAttributes(uint32_t mode, const char *path, bool writable) {
    const char *slash = std::strrchr(path, '/');
    const char *baseName = slash ? slash + 1 : path;
    uint8_t attributes = S_ISDIR(mode) ? DOS_DIRECTORY : DOS_ARCHIVE;
    if (!writable || (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= DOS_READ_ONLY;
    if (baseName[0] == '.' && !IsDotName(baseName)) attributes |= DOS_HIDDEN;
    return attributes;
}

void ReadFileIdentity(const struct stat &status, FileIdentity *identity) {
    identity->device = status.st_dev;
    identity->inode = status.st_ino;
    identity->mode = status.st_mode;
    identity->owner = status.st_uid;
    identity->group = status.st_gid;
    identity->size = status.st_size;
    identity->modifyTime = status.st_mtime;
    identity->changeTime = status.st_ctime;
}

int16_t ListDirectory(const char *path, uint32_t options, DirListing *listing) {
    listing->entries = nullptr;
    listing->count = 0;
    listing->capacity = 0;
    DIR *dir = opendir(path);
    if (!dir) return -1;
    int dirHandle = dirfd(dir);
    int16_t result = 0;
    int statusFlags = (options & LIST_OWN_STATUS) ? AT_SYMLINK_NOFOLLOW : 0;
    while (struct dirent *item = readdir(dir)) {
        const char *name = item->d_name;
        if (IsDotName(name)) continue;
        bool hidden = name[0] == '.' && !(options & LIST_HIDDEN);
        if (hidden && !(options & LIST_MARK_HIDDEN)) continue;
        // Every name is listed, whatever it is: the scan says why it
        // leaves out what it cannot store.
        struct stat status;
        bool examined = !hidden && fstatat(dirHandle, name, &status, statusFlags) == 0;
        bool isLink = item->d_type == DT_LNK;
        if (examined && (options & LIST_OWN_STATUS)) {
            isLink = S_ISLNK(status.st_mode);
        } else if (!hidden && item->d_type == DT_UNKNOWN) {
            // The file system does not say: one more look, not following.
            struct stat own;
            isLink = fstatat(dirHandle, name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode);
        }
        if (listing->count == listing->capacity && !GrowListing(listing)) {
            result = ERR_MEMORY;
            break;
        }
        char *copy = CopyText(name);
        if (!copy) {
            result = ERR_MEMORY;
            break;
        }
        ListedEntry &entry = listing->entries[listing->count];
        entry.name = copy;
        entry.hidden = hidden;
        entry.isLink = isLink;
        entry.examined = examined;
        entry.status = FileIdentity{};
        if (examined) ReadFileIdentity(status, &entry.status);
        ++listing->count;
    }
    closedir(dir);
    if (result != 0) {
        ReleaseListing(listing);
        return result;
    }
    if (listing->count > 1)
        std::qsort(listing->entries, listing->count, sizeof(ListedEntry), CompareListed);
    return 0;
}

void ReleaseListing(DirListing *listing) {
    for (uint32_t i = 0; i < listing->count; ++i) FreeMemory(listing->entries[i].name);
    FreeMemory(listing->entries);
    listing->entries = nullptr;
    listing->count = 0;
    listing->capacity = 0;
}

bool FindVolumeLabel(char, char *, size_t, uint32_t *, uint8_t *) { return false; }
