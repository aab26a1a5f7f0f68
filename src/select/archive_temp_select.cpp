// TEMPORARY: minimal versions of the selection routines the archive code
// calls (names, the case table and comparisons, the file query), so that the
// archive subsystem can be built and tested on its own. Delete this file
// when the real selection subsystem is merged.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/memory.h"
#include "select/select.h"

uint8_t UpperTable[256];

void BuildCaseTable() {
    for (int c = 0; c < 256; ++c) UpperTable[c] = static_cast<uint8_t>(c);
    for (int c = 'a'; c <= 'z'; ++c) UpperTable[c] = static_cast<uint8_t>(c - 0x20);
}

char *MakeExternalName(const char *storedName) { return CopyText(storedName); }

int16_t CompareNoCase(const char *a, const char *b) {
    for (size_t i = 0;; ++i) {
        int d = UpperTable[static_cast<uint8_t>(a[i])] - UpperTable[static_cast<uint8_t>(b[i])];
        if (d != 0) return static_cast<int16_t>(d);
        if (a[i] == '\0') return 0;
    }
}

int CompareEntriesUp(const void *p, const void *q) {
    return CompareNoCase((*static_cast<ZipEntry *const *>(p))->storedName,
                         (*static_cast<ZipEntry *const *>(q))->storedName);
}

int CompareEntriesDown(const void *p, const void *q) { return CompareEntriesUp(q, p); }

uint32_t GetFileInfo(const char *name, uint32_t *attributes, int32_t *size) {
    struct stat status;
    if (stat(name, &status) != 0) return 0;
    if (attributes) {
        uint32_t dosByte = 0;
        if (access(name, W_OK) != 0) dosByte |= 0x01;
        if (S_ISDIR(status.st_mode)) dosByte |= 0x10;
        *attributes = (static_cast<uint32_t>(status.st_mode & 0xFFFF) << 16) | dosByte;
    }
    if (size) *size = S_ISREG(status.st_mode) ? static_cast<int32_t>(status.st_size) : -1;
    return 0x00210000;
}
