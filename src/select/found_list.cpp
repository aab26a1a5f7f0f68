// The list of files found on disk, the upper-case table that patterns and
// DOS names use, and the byte order the old entries are sorted in.
#include <cstring>

#include "platform/memory.h"
#include "select/select.h"

namespace {

constexpr CaseTable MakeCaseTable() {
    CaseTable table{};
    for (int c = 0; c < 256; ++c) table.bytes[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
    return table;
}

}  // namespace

// Made by the compiler: right from the start, the same for every run.
constinit const CaseTable UpperTable = MakeCaseTable();

void AppendFoundFile(FoundFile *record) {
    if (!runState.foundTail) runState.foundTail = &runState.foundList;
    *runState.foundTail = record;
    record->backLink = runState.foundTail;
    record->next = nullptr;
    runState.foundTail = &record->next;
    ++runState.foundCount;
    if (runState.fileFound) runState.fileFound();
}

FoundFile *ReleaseFoundFile(FoundFile *record) {
    FoundFile *next = record->next;
    *record->backLink = next;
    if (next)
        next->backLink = record->backLink;
    else
        runState.foundTail = record->backLink;
    FreeMemory(record->externalName);
    FreeMemory(record->storedName);
    FreeMemory(record);
    --runState.foundCount;
    return next;
}

int CompareEntriesUp(const void *p, const void *q) {
    const ZipEntry *a = *static_cast<ZipEntry *const *>(p);
    const ZipEntry *b = *static_cast<ZipEntry *const *>(q);
    int r = std::strcmp(a->storedName, b->storedName);
    return (r > 0) - (r < 0);
}

int CompareEntriesDown(const void *p, const void *q) {
    const ZipEntry *a = *static_cast<ZipEntry *const *>(p);
    const ZipEntry *b = *static_cast<ZipEntry *const *>(q);
    int r = std::strcmp(b->storedName, a->storedName);
    return (r > 0) - (r < 0);
}
