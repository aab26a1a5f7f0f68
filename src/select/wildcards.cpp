// Wildcard matching the DOS way (letter case ignored, a name split at its
// last dot), or with the setting "unix-patterns" a Linux shell's way (case
// counts, the whole name), and the include and exclude patterns.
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

// The two rule sets the matcher knows.
enum MatchRules { DOS_RULES, SHELL_RULES };

bool SameByte(uint8_t a, uint8_t b, MatchRules rules) { return rules == SHELL_RULES ? a == b : SameLetter(a, b); }

// The shell's set that starts after "[" at p, against the byte c: "!" or
// "^" first negates it, a "]" first (after that) is a member, "a-z" a range,
// a "-" first or last a member. False when the set has no "]" to end it:
// the "[" is then an ordinary byte.
bool MatchShellSet(const uint8_t *p, const uint8_t *pEnd, uint8_t c, bool *contains, const uint8_t **rest) {
    bool negated = false;
    if (p < pEnd && (*p == '!' || *p == '^')) {
        negated = true;
        ++p;
    }
    const uint8_t *close = p < pEnd && *p == ']' ? p + 1 : p;
    while (close < pEnd && *close != ']') ++close;
    if (close >= pEnd) return false;
    bool found = false;
    for (const uint8_t *m = p; m < close; ++m) {
        if (m + 2 < close && m[1] == '-') {
            found = found || (c >= m[0] && c <= m[2]);
            m += 2;
        } else {
            found = found || c == *m;
        }
    }
    *contains = found != negated;
    *rest = close + 1;
    return true;
}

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

int16_t MatchSpan(Span pattern, Span text, MatchRules rules) {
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
                int16_t r = MatchSpan(Span{p + 1, pattern.end}, Span{s, text.end}, rules);
                if (r != 0) return r;
            }
            // Nothing later can match: every enclosing "*" stops as well.
            return 2;
        } else if (c == '[') {
            if (s == text.end) return 0;
            bool contains;
            const uint8_t *rest;
            bool isSet = rules == SHELL_RULES ? MatchShellSet(p + 1, pattern.end, *s, &contains, &rest)
                                              : MatchSet(p + 1, pattern.end, *s, &contains, &rest);
            if (isSet) {
                if (!contains) return 0;
                p = rest;
                ++s;
                continue;
            }
            if (rules == DOS_RULES || *s != '[') return 0;
        } else if (s == text.end || !SameByte(c, *s, rules)) {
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

int16_t MatchWild(const char *pattern, const char *text) {
    return MatchSpan(WholeText(pattern), WholeText(text), DOS_RULES);
}

int16_t MatchShellWild(const char *pattern, const char *text) {
    return MatchSpan(WholeText(pattern), WholeText(text), SHELL_RULES);
}

int16_t MatchShellName(const char *pattern, const char *name) {
    Span whole = WholeText(name);
    if (!std::strchr(pattern, '/'))
        if (const uint8_t *slash = FindLastSlash(whole)) whole.at = slash + 1;
    return MatchSpan(WholeText(pattern), whole, SHELL_RULES) == 1;
}

const char *FindWildcard(const char *text) {
    const char *found = std::strpbrk(text, "?*[");
    return found;
}

int16_t MatchName(const char *pattern, const char *name) {
    if (runState.settings.unixPatterns == 1) return MatchShellName(pattern, name);
    Span patternMain, patternExtension, nameMain, nameExtension;
    SplitAtLastDot(WholeText(pattern), &patternMain, &patternExtension);
    SplitAtLastDot(WholeText(name), &nameMain, &nameExtension);
    const uint8_t *nameSlash = FindLastSlash(nameMain);
    if (nameSlash && !FindLastSlash(patternMain)) nameMain.at = nameSlash + 1;
    return MatchSpan(patternExtension, nameExtension, DOS_RULES) == 1 && MatchSpan(patternMain, nameMain, DOS_RULES) == 1;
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
