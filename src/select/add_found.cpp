// Taking one file or directory found on disk: it selects the old entry of
// the same stored name, or becomes a new record of the found list.
#include <sys/stat.h>

#include <cstring>

#include "platform/memory.h"
#include "select/select.h"
#include "select/select_internal.h"

namespace {

void ReadIdentity(const struct stat &status, FileIdentity *identity) {
    identity->device = status.st_dev;
    identity->inode = status.st_ino;
    identity->mode = status.st_mode;
    identity->owner = status.st_uid;
    identity->group = status.st_gid;
    identity->size = status.st_size;
    identity->modifyTime = status.st_mtime;
    identity->changeTime = status.st_ctime;
}

// True when name is the archive being written: it is never added to itself.
bool IsTheArchive(const char *name) {
    if (runState.archiveOnDisk == ARCHIVE_UNSETTLED) {
        struct stat status;
        const char *archive = runState.archiveName;
        if (archive && std::strcmp(archive, "-") != 0 && stat(archive, &status) == 0) {
            ReadIdentity(status, &runState.archiveIdentity);
            runState.archiveOnDisk = ARCHIVE_PRESENT;
        } else {
            runState.archiveOnDisk = ARCHIVE_ABSENT;
        }
    }
    if (runState.archiveOnDisk != ARCHIVE_PRESENT) return false;
    struct stat status;
    if (stat(name, &status) != 0) return false;
    // The file itself, by whatever name or link it is reached.
    const FileIdentity &archive = runState.archiveIdentity;
    return status.st_dev == archive.device && status.st_ino == archive.inode;
}

}  // namespace

int16_t AddFoundFile(const char *name) {
    uint16_t dosFlag = 0;
    // The name is the file system's: its bytes are kept as they are.
    char *stored = MakeStoredNameOfFile(name, &dosFlag);
    if (!stored) return ERR_MEMORY;
    if (*stored == 0) {
        // Only a name that is the root itself is an error; one whose "." and
        // ".." components left nothing (such as '../') is dropped silently.
        if (runState.keepPaths == 1 && IsRootNameOfFile(name)) FailIncomplete("empty name without -j");
        return 0;
    }

    if (ZipEntry *entry = FindEntry(stored)) {
        entry->selected = runState.patternCount == 0 ? 1 : IsWanted(stored);
        if (entry->selected) {
            char *copy = CopyText(name);
            if (!copy) {
                FreeMemory(stored);
                return ERR_MEMORY;
            }
            // The external name may be the stored name's own buffer.
            if (entry->externalName != entry->storedName) FreeMemory(entry->externalName);
            entry->externalName = copy;
            entry->dosCompatible = dosFlag;
        }
        FreeMemory(stored);
        if (runState.labelName == name) runState.labelName = entry->externalName;
        return 0;
    }

    if (runState.patternCount != 0 && IsWanted(stored) == 0) {
        FreeMemory(stored);
        return 0;
    }
    if (IsTheArchive(name)) {
        FreeMemory(stored);
        return 0;
    }

    FoundFile *record = static_cast<FoundFile *>(AllocZeroed(sizeof(FoundFile)));
    char *external = record ? CopyText(name) : nullptr;
    if (!external) {
        FreeMemory(record);
        FreeMemory(stored);
        return ERR_MEMORY;
    }
    record->externalName = external;
    record->storedName = stored;
    record->dosCompatible = dosFlag;
    AppendFoundFile(record);
    if (runState.labelName == name) runState.labelName = record->externalName;
    return 0;
}
