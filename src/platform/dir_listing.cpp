// Directory listing and DOS attributes made from POSIX file status.
#include "platform/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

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

// Doubles the room, starting at 16: the 17th name moves the listing to 32 entries, the 33rd to 64.
// The new block is filled before the old one is freed, so when memory is short the listing still
// holds what it had and can be released as usual.
bool GrowListing(DirListing *listing) {
    uint32_t capacity = listing->capacity ? listing->capacity * 2 : 16;
    ListedEntry *grown = static_cast<ListedEntry *>(AllocMemory(capacity * sizeof(ListedEntry)));
    if (!grown) return false;
    // An empty listing has a null entries pointer, which memcpy must not be given even for zero
    // bytes.
    if (listing->count) std::memcpy(grown, listing->entries, listing->count * sizeof(ListedEntry));
    FreeMemory(listing->entries);
    listing->entries = grown;
    listing->capacity = capacity;
    return true;
}

// Whether the directory open at handle tells names apart by every byte, so
// that a look-up finds only the name of exactly those bytes. Known so: ext2
// to ext4 and tmpfs folders without the case-folding flag, and btrfs, which
// has none. Others (vfat, exfat, network shares, XFS made case-blind, and
// whatever is not known) are left to the listing.
bool KeepsLetterCase(int handle) {
    constexpr long EXT_MAGIC = 0xEF53;
    constexpr long TMPFS_MAGIC = 0x01021994;
    constexpr long BTRFS_MAGIC = 0x9123683E;
    struct statfs system;
    if (fstatfs(handle, &system) != 0) return false;
    long type = static_cast<long>(system.f_type);
    if (type == BTRFS_MAGIC) return true;
    if (type != EXT_MAGIC && type != TMPFS_MAGIC) return false;
    int flags = 0;
    if (ioctl(handle, FS_IOC_GETFLAGS, &flags) != 0) return false;
#ifdef FS_CASEFOLD_FL
    return (flags & FS_CASEFOLD_FL) == 0;
#else
    return (flags & 0x40000000) == 0;
#endif
}

}  // namespace

int16_t FindListedName(const char *path, const char *name) {
    // Opened as the listing opens it, so that a directory that cannot be
    // read fails here in the same way.
    int handle = open(path, O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) return -1;
    int16_t result = NAME_UNSURE;
    struct stat status;
    if (KeepsLetterCase(handle)) {
        // Not followed: a link is listed whatever it leads to, or if it
        // leads nowhere.
        if (fstatat(handle, name, &status, AT_SYMLINK_NOFOLLOW) == 0)
            result = NAME_LISTED;
        else if (errno == ENOENT)
            result = NAME_NOT_LISTED;
    }
    close(handle);
    return result;
}

// A file counts as read-only when nobody may write it by its mode, or when
// this process may not (a privileged process may write any file, so the
// mode decides there).
uint8_t MakeDosAttributes(uint32_t mode, const char *path, bool writable) {
    const char *slash = std::strrchr(path, '/');
    const char *baseName = slash ? slash + 1 : path;
    // Whatever is not a directory gets the archive bit. A file ".profile" with mode 0444 comes out
    // as 0x20 + 0x01 + 0x02 = 0x23.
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
    // The names go first, since their pointers live in the block freed next.
    for (uint32_t i = 0; i < listing->count; ++i) FreeMemory(listing->entries[i].name);
    FreeMemory(listing->entries);
    listing->entries = nullptr;
    listing->count = 0;
    listing->capacity = 0;
}

// The output arguments are left untouched.
bool FindVolumeLabel(char, char *, size_t, uint32_t *, uint8_t *) { return false; }
