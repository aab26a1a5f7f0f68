// The ZIPOPT environment variable: its words come before the caller's, so
// that the caller's own words can override them.
#include <cstdlib>

#include "driver/options.h"
#include "platform/memory.h"
#include "run_state.h"

namespace {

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
    FreeMemory(runState.mergedWords);
    runState.mergedWords = nullptr;
    FreeMemory(runState.optionCopy);
    runState.optionCopy = nullptr;
}

void MergeZipOptions(int count, char **words, int *mergedCount, char ***mergedWords) {
    *mergedCount = count;
    *mergedWords = words;
    ReleaseMergedOptions();
    const char *value = std::getenv("ZIPOPT");
    if (!value) return;
    int optionWords = CountWords(value);
    if (optionWords == 0) return;

    runState.optionCopy = CopyText(value);
    if (runState.optionCopy)
        runState.mergedWords = static_cast<char **>(AllocMemory(sizeof(char *) * (optionWords + count + 1)));
    if (!runState.mergedWords) {
        ReleaseMergedOptions();
        FailRun(ERR_MEMORY, "Can't get memory for arguments");
        return;
    }

    int at = 0;
    runState.mergedWords[at++] = count > 0 ? words[0] : nullptr;
    char *p = runState.optionCopy;
    for (int k = 0; k < optionWords; ++k) {
        while (IsBlank(*p)) ++p;
        runState.mergedWords[at++] = p;
        while (*p && !IsBlank(*p)) ++p;
        if (*p) *p++ = '\0';
    }
    for (int k = 1; k < count; ++k) runState.mergedWords[at++] = words[k];
    runState.mergedWords[at] = nullptr;
    *mergedCount = at;
    *mergedWords = runState.mergedWords;
}
