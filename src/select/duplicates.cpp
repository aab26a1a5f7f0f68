// The duplicate check run once all names are taken: a file named twice is
// kept once, two different files with one stored name end the run.
#include <cstdlib>
#include <cstring>

#include "platform/memory.h"
#include "select/select.h"

namespace {

int CompareFoundNames(const void *p, const void *q) {
    const FoundFile *a = *static_cast<FoundFile *const *>(p);
    const FoundFile *b = *static_cast<FoundFile *const *>(q);
    int r = std::strcmp(a->externalName, b->externalName);  // unsigned bytes
    return (r > 0) - (r < 0);
}

int CompareFoundStoredNames(const void *p, const void *q) {
    const FoundFile *a = *static_cast<FoundFile *const *>(p);
    const FoundFile *b = *static_cast<FoundFile *const *>(q);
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
    FoundFile **table = static_cast<FoundFile **>(AllocMemory(count * sizeof(FoundFile *)));
    if (!table) return ERR_MEMORY;
    uint32_t filled = 0;
    for (FoundFile *f = runState.foundList; f && filled < count; f = f->next) table[filled++] = f;
    count = filled;
    std::qsort(table, count, sizeof(FoundFile *), CompareFoundNames);

    // The same file named twice, by two words or by a word and a scan.
    // Of each run of equal external names the first record stays.
    uint32_t kept = 1;
    for (uint32_t k = 1; k < count; ++k) {
        if (std::strcmp(table[kept - 1]->externalName, table[k]->externalName) == 0)
            ReleaseFoundFile(table[k]);
        else
            table[kept++] = table[k];
    }
    std::qsort(table, kept, sizeof(FoundFile *), CompareFoundStoredNames);

    int16_t result = 0;
    for (uint32_t i = 1; i < kept; ++i) {
        if (std::strcmp(table[i - 1]->storedName, table[i]->storedName) == 0) {
            Warn("name in zip file repeated: ", table[i]->storedName);
            Warn("  first full name: ", table[i - 1]->externalName);
            Warn(" second full name: ", table[i]->externalName);
            result = ERR_ARGUMENTS;
            break;
        }
    }
    FreeMemory(table);
    return result;
}
