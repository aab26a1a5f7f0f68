// The include and exclude patterns: every non-option word after a word with
// the letter i (include) or x (exclude), in stored-name form. The names a
// caller handed over as names are passed over: "-x" among them is a file.
#include <cstring>

#include "driver/options.h"
#include "platform/memory.h"
#include "run_state.h"
#include "select/select.h"

namespace {

// The words that become patterns; more than the count can hold (possible
// only through ZIPOPT) gives 0x10000.
uint32_t CountPatternWords(int count, char **words) {
    uint32_t patterns = 0;
    int16_t kind = 0;
    for (int k = 1; k < count && patterns <= 0xFFFF; ++k) {
        if (IsGivenName(words[k])) continue;
        if (words[k][0] == '-')
            kind = std::strchr(words[k], 'i') || std::strchr(words[k], 'x');
        else if (kind)
            ++patterns;
    }
    return patterns;
}

// One pass over the words: stores the patterns in the array.
// False when a stored name cannot be made.
bool WalkPatternWords(int count, char **words) {
    runState.patternCount = 0;
    runState.includeCount = 0;
    int16_t kind = 0;
    for (int k = 1; k < count; ++k) {
        char *word = words[k];
        if (IsGivenName(word)) continue;
        if (word[0] == '-') {
            kind = std::strchr(word, 'i') ? 'i' : std::strchr(word, 'x') ? 'x' : 0;
            continue;
        }
        if (!kind) continue;
        char *pattern = MakeStoredName(word, nullptr);
        if (!pattern) return false;
        PatternEntry &entry = runState.patternList[runState.patternCount];
        entry.pattern = pattern;
        entry.kind = kind;
        if (kind == 'i') ++runState.includeCount;
        ++runState.patternCount;
    }
    return true;
}

}  // namespace

void BuildPatternList(int count, char **words) {
    ReleasePatternList();
    uint32_t size = CountPatternWords(count, words);
    if (size == 0) return;
    if (size > 0xFFFF) {
        FailRun(ERR_ARGUMENTS, "too many include or exclude patterns");
        return;
    }
    runState.patternList = static_cast<PatternEntry *>(AllocZeroed(sizeof(PatternEntry) * size));
    if (!runState.patternList || !WalkPatternWords(count, words)) {
        // patternCount stays at the entries filled, so the release finds
        // exactly the patterns made.
        if (!runState.patternList) runState.patternCount = 0;
        FailRun(ERR_MEMORY, "was creating pattern list");
    }
}

void ReleasePatternList() {
    if (runState.patternList) {
        // The empty stored name is a shared constant, never a buffer of its own.
        for (uint16_t k = 0; k < runState.patternCount; ++k) {
            char *pattern = runState.patternList[k].pattern;
            if (pattern && pattern[0]) FreeMemory(pattern);
        }
        FreeMemory(runState.patternList);
    }
    runState.patternList = nullptr;
    runState.patternCount = 0;
    runState.includeCount = 0;
}
