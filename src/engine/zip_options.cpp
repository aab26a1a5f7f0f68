// The ZIPOPT environment variable: its words come before the caller's, so
// that the caller's own words can override them.
#include <cstdlib>

#include "engine/options.h"
#include "platform/memory.h"
#include "run_state.h"

namespace {
char *optionCopy = nullptr;    // the value, its spaces turned into word ends
char **mergedVector = nullptr;
}  // namespace

void ReleaseMergedOptions() {
    FreeMemory(mergedVector);
    mergedVector = nullptr;
    FreeMemory(optionCopy);
    optionCopy = nullptr;
}

void MergeZipOptions(int count, char **words, int *mergedCount, char ***mergedWords) {
    *mergedCount = count;
    *mergedWords = words;
    ReleaseMergedOptions();
    const char *value = std::getenv("ZIPOPT");
    if (!value || !*value) return;

    // One word, and one more for every run of spaces that something follows.
    int optionWords = 1;
    for (const char *p = value; *p; ++p)
        if (*p == ' ' && p[1] != ' ' && p[1] != '\0') ++optionWords;

    optionCopy = CopyText(value);
    if (optionCopy)
        mergedVector = static_cast<char **>(AllocMemory(sizeof(char *) * (optionWords + count + 1)));
    if (!mergedVector) {
        ReleaseMergedOptions();
        FailRun(ERR_MEMORY, "Can't get memory for arguments");
        return;
    }

    int at = 0;
    mergedVector[at++] = count > 0 ? words[0] : nullptr;
    char *p = optionCopy;
    for (int k = 0; k < optionWords; ++k) {
        mergedVector[at++] = p;
        while (*p && *p != ' ') ++p;
        if (*p) *p++ = '\0';
        while (*p == ' ') ++p;
    }
    for (int k = 1; k < count; ++k) mergedVector[at++] = words[k];
    mergedVector[at] = nullptr;
    *mergedCount = at;
    *mergedWords = mergedVector;
}
