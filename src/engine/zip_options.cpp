// The ZIPOPT environment variable: its words come before the caller's, so
// that the caller's own words can override them.
#include <cstdlib>

#include "engine/options.h"
#include "platform/memory.h"
#include "run_state.h"

namespace {
char *optionCopy = nullptr;    // the value, its blanks turned into word ends
char **mergedVector = nullptr;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Words are the runs of characters between blanks; blanks before the first
// word, after the last and between two words make no empty words.
int CountWords(const char *text) {
    int words = 0;
    for (const char *p = text; *p; ++p)
        if (!IsBlank(*p) && (p == text || IsBlank(p[-1]))) ++words;
    return words;
}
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
    if (!value) return;
    int optionWords = CountWords(value);
    if (optionWords == 0) return;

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
        while (IsBlank(*p)) ++p;
        mergedVector[at++] = p;
        while (*p && !IsBlank(*p)) ++p;
        if (*p) *p++ = '\0';
    }
    for (int k = 1; k < count; ++k) mergedVector[at++] = words[k];
    mergedVector[at] = nullptr;
    *mergedCount = at;
    *mergedWords = mergedVector;
}
