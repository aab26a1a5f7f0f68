// The duplicate check run once all names are taken: a file named twice is
// kept once, two different files with one stored name end the run.
#include <cstdlib>
#include <cstring>

#include "platform/memory.h"
#include "select/select.h"

namespace {

// A record and its place in the found list: equal names are put in list
// order, so the record that stays does not depend on how the C library
// sorts (qsort need not keep the order of equal items, and no longer does
// in newer C libraries).
struct RankedFile {
    FoundFile *file;
    uint32_t rank;
};

int CompareFoundNames(const void *p, const void *q) {
    const RankedFile *a = static_cast<const RankedFile *>(p);
    const RankedFile *b = static_cast<const RankedFile *>(q);
    int r = std::strcmp(a->file->externalName, b->file->externalName);  // unsigned bytes
    if (r == 0) return (a->rank > b->rank) - (a->rank < b->rank);
    return (r > 0) - (r < 0);
}

int CompareFoundStoredNames(const void *p, const void *q) {
    const FoundFile *a = static_cast<const RankedFile *>(p)->file;
    const FoundFile *b = static_cast<const RankedFile *>(q)->file;
    int r = std::strcmp(a->storedName, b->storedName);
    // Equal stored names in the order of their external names, so the
    // warnings name them the same way on every platform's sort.
    if (r == 0) r = std::strcmp(a->externalName, b->externalName);
    return (r > 0) - (r < 0);
}

}  // namespace

int16_t CheckDuplicates() {
    if (runState.foundCount == 0) return 0;
    uint32_t count = runState.foundCount;
    RankedFile *table = static_cast<RankedFile *>(AllocMemory(count * sizeof(RankedFile)));
    if (!table) return ERR_MEMORY;
    uint32_t filled = 0;
    for (FoundFile *f = runState.foundList; f && filled < count; f = f->next, ++filled) table[filled] = {f, filled};
    count = filled;
    std::qsort(table, count, sizeof(RankedFile), CompareFoundNames);

    // The same file named twice, by two words or by a word and a scan.
    // Of each run of equal external names the first record stays.
    uint32_t kept = 1;
    for (uint32_t k = 1; k < count; ++k) {
        if (std::strcmp(table[kept - 1].file->externalName, table[k].file->externalName) == 0)
            ReleaseFoundFile(table[k].file);
        else
            table[kept++] = table[k];
    }
    std::qsort(table, kept, sizeof(RankedFile), CompareFoundStoredNames);

    int16_t result = 0;
    for (uint32_t i = 1; i < kept; ++i) {
        if (std::strcmp(table[i - 1].file->storedName, table[i].file->storedName) == 0) {
            Warn("name in zip file repeated: ", table[i].file->storedName);
            Warn("  first full name: ", table[i - 1].file->externalName);
            Warn(" second full name: ", table[i].file->externalName);
            result = ERR_ARGUMENTS;
            break;
        }
    }
    FreeMemory(table);
    return result;
}
