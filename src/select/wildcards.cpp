// Wildcard matching the DOS way, and the include and exclude patterns.
#include <cstring>

#include "select/select.h"

namespace {

// A piece of text given by its bounds: the matcher works on parts of a
// name in place, so matching needs no memory and cannot fail.
struct Span {
    const uint8_t *at;
    const uint8_t *end;
};

bool SameLetter(uint8_t a, uint8_t b) { return UpperTable[a] == UpperTable[b]; }

// Matches the set that starts after "[" at p against the byte c. Sets
// *rest to the pattern after the closing "]"; false when the set has no end.
bool MatchSet(const uint8_t *p, const uint8_t *pEnd, uint8_t c, bool *contains, const uint8_t **rest) {
    bool negated = false;
    if (p < pEnd && (*p == '!' || *p == '^')) {
        negated = true;
        ++p;
    }
    if (p == pEnd) return false;
    const uint8_t *close = p;
    while (close < pEnd && *close != ']') ++close;
    if (close == pEnd) return false;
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

int16_t MatchSpan(Span pattern, Span text) {
    const uint8_t *p = pattern.at;
    const uint8_t *s = text.at;
    for (;;) {
        if (p == pattern.end) return s == text.end;
        uint8_t c = *p;
        if (c == '?') {
            if (s == text.end) return 0;
        } else if (c == '*') {
            if (p + 1 == pattern.end) return 1;
            for (; s < text.end; ++s) {
                int16_t r = MatchSpan(Span{p + 1, pattern.end}, Span{s, text.end});
                if (r != 0) return r;
            }
            // Nothing later can match: every enclosing "*" stops as well.
            return 2;
        } else if (c == '[') {
            if (s == text.end) return 0;
            bool contains;
            const uint8_t *rest;
            if (!MatchSet(p + 1, pattern.end, *s, &contains, &rest) || !contains) return 0;
            p = rest;
            ++s;
            continue;
        } else if (s == text.end || !SameLetter(c, *s)) {
            return 0;
        }
        ++p;
        ++s;
    }
}

Span WholeText(const char *text) {
    const uint8_t *at = reinterpret_cast<const uint8_t *>(text);
    return Span{at, at + std::strlen(text)};
}

// The part before the last "." of a text, and the part after it (empty
// without a dot).
void SplitAtLastDot(Span whole, Span *main, Span *extension) {
    const uint8_t *dot = whole.end;
    while (dot > whole.at && dot[-1] != '.') --dot;
    if (dot == whole.at) {
        *main = whole;
        *extension = Span{whole.end, whole.end};
        return;
    }
    *main = Span{whole.at, dot - 1};
    *extension = Span{dot, whole.end};
}

const uint8_t *FindLastSlash(Span span) {
    for (const uint8_t *q = span.end; q > span.at; --q)
        if (q[-1] == '/') return q - 1;
    return nullptr;
}

}  // namespace

int16_t MatchWild(const char *pattern, const char *text) { return MatchSpan(WholeText(pattern), WholeText(text)); }

const char *FindWildcard(const char *text) {
    const char *found = std::strpbrk(text, "?*[");
    return found;
}

int16_t MatchName(const char *pattern, const char *name) {
    Span patternMain, patternExtension, nameMain, nameExtension;
    SplitAtLastDot(WholeText(pattern), &patternMain, &patternExtension);
    SplitAtLastDot(WholeText(name), &nameMain, &nameExtension);
    const uint8_t *nameSlash = FindLastSlash(nameMain);
    if (nameSlash && !FindLastSlash(patternMain)) nameMain.at = nameSlash + 1;
    return MatchSpan(patternExtension, nameExtension) == 1 && MatchSpan(patternMain, nameMain) == 1;
}

int16_t MatchNameWord(const char *word, const char *name) {
    if (FindWildcard(word)) return MatchName(word, name);
    return MatchPlainName(word, name);
}

int16_t MatchPlainName(const char *word, const char *name) {
    // The same rule for the folders as MatchName: a word without one
    // names the file in any folder.
    const char *tail = name;
    if (!std::strchr(word, '/'))
        if (const char *slash = std::strrchr(name, '/')) tail = slash + 1;
    return std::strcmp(word, tail) == 0 ? 1 : 0;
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
