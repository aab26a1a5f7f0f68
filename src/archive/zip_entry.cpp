// ZipEntry records: making one, and releasing one or the whole entry list
// under the ownership rule (shared buffers are released once, extra fields
// and comments only when their length says they exist, and nothing that
// the entry blocks hold).
#include <cstring>

#include "archive/archive.h"
#include "platform/memory.h"

ZipEntry *NewZipEntry() { return static_cast<ZipEntry *>(AllocZeroed(sizeof(ZipEntry))); }

namespace {

// ReleaseEntryBuffer, in line: the list of a large archive is released
// entry by entry, and most of its buffers lie in the blocks.
void ReleaseBuffer(const ZipEntry *entry, void *bytes) {
    if (bytes && !HeldByEntry(entry, bytes)) FreeMemory(bytes);
}

}  // namespace

void ReleaseZipEntry(ZipEntry *entry) {
    if (!entry) return;
    ReleaseBuffer(entry, entry->externalName);
    if (entry->storedName != entry->externalName) ReleaseBuffer(entry, entry->storedName);
    if (entry->localExtraLength != 0) ReleaseBuffer(entry, entry->localExtra);
    if (entry->centralExtraLength != 0 && entry->centralExtra != entry->localExtra)
        ReleaseBuffer(entry, entry->centralExtra);
    if (entry->commentLength != 0) ReleaseBuffer(entry, entry->entryComment);
    if (!entry->heldRecord) FreeMemory(entry);
}

void ReleaseEntryList() {
    while (runState.entryList) {
        ZipEntry *entry = runState.entryList;
        runState.entryList = entry->next;
        ReleaseZipEntry(entry);
        if (runState.entryCount != 0) --runState.entryCount;
    }
    runState.entryCount = 0;
    ReleaseEntryBlocks();
}
