// Wildcard matching the DOS way, and the include and exclude patterns.
#include <cstring>

#include "platform/memory.h"
#include "select/select.h"

namespace {

bool SameLetter(uint8_t a, uint8_t b) { return UpperTable[a] == UpperTable[b]; }

// Matches the set that starts after "[" at p against the byte c. Sets
// *rest to the pattern after the closing "]"; false when the set has no end.
bool MatchSet(const uint8_t *p, uint8_t c, bool *contains, const uint8_t **rest) {
    bool negated = false;
    if (*p == '!' || *p == '^') {
        negated = true;
        ++p;
    }
    if (*p == 0) return false;
    const uint8_t *close = reinterpret_cast<const uint8_t *>(std::strchr(reinterpret_cast<const char *>(p), ']'));
    if (!close) return false;
    bool found = false;
    int rangeStart = -1;
    for (const uint8_t *m = p; m < close; ++m) {
        if (*m == '-' && m != p) {
            rangeStart = m[-1];
            continue;
        }
        if (m + 1 < close && m[1] == '-') {
            rangeStart = -1;  // opens a range; the "-" names its start
            continue;
        }
        int from = rangeStart >= 0 ? rangeStart : *m;
        for (int k = from; k <= *m && !found; ++k)
            if (SameLetter(static_cast<uint8_t>(k), c)) found = true;
        rangeStart = -1;
    }
    *contains = found != negated;
    *rest = close + 1;
    return true;
}

int16_t MatchFrom(const uint8_t *p, const uint8_t *s) {
    for (;;) {
        uint8_t c = *p;
        if (c == 0) return *s == 0;
        if (c == '?') {
            if (*s == 0) return 0;
        } else if (c == '*') {
            if (p[1] == 0) return 1;
            for (; *s; ++s) {
                int16_t r = MatchFrom(p + 1, s);
                if (r != 0) return r;
            }
            // Nothing later can match: every enclosing "*" stops as well.
            return 2;
        } else if (c == '[') {
            if (*s == 0) return 0;
            bool contains;
            const uint8_t *rest;
            if (!MatchSet(p + 1, *s, &contains, &rest) || !contains) return 0;
            p = rest;
            ++s;
            continue;
        } else if (*s == 0 || !SameLetter(c, *s)) {
            return 0;
        }
        ++p;
        ++s;
    }
}

// Splits name at its last "." into main part and extension (the dot is
// overwritten); without a dot the extension is the empty text at the end.
char *SplitAtLastDot(char *name) {
    char *dot = std::strrchr(name, '.');
    if (!dot) return name + std::strlen(name);
    *dot = 0;
    return dot + 1;
}

}  // namespace

int16_t MatchWild(const char *pattern, const char *text) {
    return MatchFrom(reinterpret_cast<const uint8_t *>(pattern), reinterpret_cast<const uint8_t *>(text));
}

const char *FindWildcard(const char *text) {
    const char *found = std::strpbrk(text, "?*[");
    return found;
}

int16_t MatchName(const char *pattern, const char *name) {
    char *patternCopy = CopyText(pattern);
    char *nameCopy = CopyText(name);
    int16_t result = 0;
    if (patternCopy && nameCopy) {
        char *patternExtension = SplitAtLastDot(patternCopy);
        char *nameExtension = SplitAtLastDot(nameCopy);
        const char *nameMain = nameCopy;
        char *nameSlash = std::strrchr(nameCopy, '/');
        if (nameSlash && !std::strchr(patternCopy, '/')) nameMain = nameSlash + 1;
        result = MatchWild(patternExtension, nameExtension) == 1 && MatchWild(patternCopy, nameMain) == 1;
    }
    FreeMemory(patternCopy);
    FreeMemory(nameCopy);
    return result;
}

int16_t IsWanted(const char *storedName) {
    if (runState.patternCount == 0) return 1;
    int16_t wanted = runState.includeCount == 0;
    for (uint16_t i = 0; i < runState.patternCount; ++i) {
        const PatternEntry &entry = runState.patternList[i];
        if (MatchName(entry.pattern, storedName) != 1) continue;
        if (entry.kind == 'x') return 0;
        wanted = 1;
    }
    return wanted;
}
