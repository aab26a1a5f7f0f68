// The move option: once the archive is written, the disk files of the
// entries taken into it are removed, then the directories left empty,
// deepest first. A link is removed as a link, never what it leads to: the
// files a scan reached through a followed link to a folder stay.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "archive/archive.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "select/select.h"

namespace {

bool EndsWithSlash(const char *name) {
    size_t length = std::strlen(name);
    return length != 0 && name[length - 1] == '/';
}

void CutAtLastSlash(char *name) {
    char *slash = std::strrchr(name, '/');
    if (slash)
        *slash = '\0';
    else
        name[0] = '\0';
}

// Turns a file's entry into the entry of its parent directory; true when
// that directory has a name to remove.
bool BecomeParentDirectory(ZipEntry *entry) {
    CutAtLastSlash(entry->externalName);
    CutAtLastSlash(entry->storedName);
    size_t length = std::strlen(entry->storedName);
    if (length != 0) {
        // The cut removed at least the "/" itself, so there is room.
        entry->storedName[length] = '/';
        entry->storedName[length + 1] = '\0';
        ++length;
    }
    entry->nameLength = static_cast<uint16_t>(length);
    return length != 0;
}

}  // namespace

int16_t DeleteMovedFiles() {
    uint32_t counted = 0;
    for (ZipEntry *entry = runState.entryList; entry; entry = entry->next) {
        if (!entry->selected && !entry->upToDate) continue;
        entry->selected = 1;
        // Another folder's file, reached through a followed link: the link
        // goes (as a folder of the move), never what it leads to.
        if (entry->throughLink) continue;
        if (EndsWithSlash(entry->storedName)) {
            ++counted;
            continue;
        }
        // Standard input has no file behind it: a file that happens to be
        // named "-" in the current directory is not the one that was moved.
        if (std::strcmp(entry->externalName, "-") == 0) continue;
        // The archive may not hold all of a file that changed as it was
        // read: removing it could lose the rest.
        if (entry->changedWhileRead) {
            Warn("not deleted, it changed while it was read: ", entry->externalName);
            continue;
        }
        // The file is in the archive either way; what stays on disk is said.
        if (RemoveFile(entry->externalName) != 0) Warn("could not delete moved file: ", entry->externalName);
        if (runState.storeDirectories) continue;
        if (entry->externalName == entry->storedName) {
            // The two names are cut differently, so they need two buffers.
            char *external = CopyText(entry->externalName);
            if (!external) return ERR_MEMORY;
            entry->externalName = external;
        }
        if (BecomeParentDirectory(entry)) ++counted;
    }
    if (counted == 0) return 0;

    ZipEntry **directories = static_cast<ZipEntry **>(AllocMemory(sizeof(ZipEntry *) * counted));
    if (!directories) return ERR_MEMORY;
    uint32_t collected = 0;
    for (ZipEntry *entry = runState.entryList; entry && collected < counted; entry = entry->next) {
        if (!entry->selected || entry->throughLink || !EndsWithSlash(entry->storedName)) continue;
        if (collected != 0 &&
            std::strcmp(directories[collected - 1]->storedName, entry->storedName) == 0)
            continue;
        directories[collected++] = entry;
    }
    std::qsort(directories, collected, sizeof(ZipEntry *), CompareEntriesDown);
    for (uint32_t i = 0; i < collected; ++i) {
        ZipEntry *entry = directories[i];
        if (entry->externalName[0] == '\0') continue;
        size_t length = std::strlen(entry->externalName);
        if (entry->externalName[length - 1] == '/') entry->externalName[length - 1] = '\0';
        if (i != 0 && std::strcmp(directories[i - 1]->storedName, entry->storedName) == 0)
            continue;
        // A folder that still holds files that were not moved stays, as it
        // should; any other failure is said.
        if (RemoveDirectory(entry->externalName) == 0) continue;
        int error = errno;
        // A folder that was a followed link goes as the link.
        if (error == ENOTDIR && IsSymbolicLink(entry->externalName)) {
            if (RemoveFile(entry->externalName) != 0) Warn("could not delete moved folder: ", entry->externalName);
            continue;
        }
        if (error != ENOTEMPTY && error != EEXIST) Warn("could not delete moved folder: ", entry->externalName);
    }
    FreeMemory(directories);
    return 0;
}
