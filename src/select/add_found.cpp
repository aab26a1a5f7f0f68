// Taking one file or directory found on disk: it selects the old entry of
// the same stored name, or becomes a new record of the found list.
#include <sys/stat.h>

#include <cstring>

#include "platform/dir_listing.h"
#include "platform/memory.h"
#include "select/select.h"
#include "select/select_internal.h"

namespace {

// True when name is the archive being written: it is never added to itself.
bool IsTheArchive(const char *name, const FileIdentity *known) {
    if (runState.archiveOnDisk == ARCHIVE_UNSETTLED) {
        struct stat status;
        const char *archive = runState.archiveName;
        if (archive && std::strcmp(archive, "-") != 0 && stat(archive, &status) == 0) {
            ReadFileIdentity(status, &runState.archiveIdentity);
            runState.archiveOnDisk = ARCHIVE_PRESENT;
        } else {
            runState.archiveOnDisk = ARCHIVE_ABSENT;
        }
    }
    if (runState.archiveOnDisk != ARCHIVE_PRESENT) return false;
    FileIdentity examined;
    if (!known) {
        struct stat status;
        if (stat(name, &status) != 0) return false;
        ReadFileIdentity(status, &examined);
        known = &examined;
    }
    // The file itself, by whatever name or link it is reached.
    const FileIdentity &archive = runState.archiveIdentity;
    return known->device == archive.device && known->inode == archive.inode;
}

}  // namespace

int16_t AddFoundFile(const char *name, const FileIdentity *status, bool throughLink) {
    uint16_t dosFlag = 0;
    bool standardInput = std::strcmp(name, "-") == 0;
    // The name is the file system's: its bytes are kept as they are. The
    // standard input's entry is named by the host's setting when it has
    // one, cleaned as a file's name is (no leading "/", no ".." above the
    // root, no folders with -j, 8.3 with -k).
    const char *shaped = standardInput && runState.settings.stdinNameGiven ? runState.settings.stdinName : name;
    char *stored = MakeStoredNameOfFile(shaped, &dosFlag);
    if (!stored) return ERR_MEMORY;
    if (shaped != name && (*stored == 0 || stored[std::strlen(stored) - 1] == '/')) {
        // Nothing would be left of it, or it would name a folder.
        if (*stored) FreeMemory(stored);
        FailRun(ERR_ARGUMENTS, "stdin-name gives no name for a file");
        return runState.runError;
    }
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
            if (entry->externalName != entry->storedName) ReleaseEntryBuffer(entry, entry->externalName);
            entry->externalName = copy;
            entry->dosCompatible = dosFlag;
            entry->foundExamined = status ? 1 : 0;
            entry->foundTime = status ? status->modifyTime : 0;
            entry->throughLink = throughLink ? 1 : 0;
        }
        FreeMemory(stored);
        if (runState.labelName == name) runState.labelName = entry->externalName;
        return 0;
    }

    if (runState.patternCount != 0 && IsWanted(stored) == 0) {
        FreeMemory(stored);
        return 0;
    }
    if (IsTheArchive(name, status)) {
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
    record->examined = status != nullptr;
    record->throughLink = throughLink;
    if (status) {
        record->modifyTime = status->modifyTime;
        record->size = S_ISREG(status->mode) ? status->size : 0;
    }
    AppendFoundFile(record);
    if (runState.labelName == name) runState.labelName = record->externalName;
    return 0;
}
