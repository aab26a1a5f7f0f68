// The date word of -t: month, day and year as three pairs of characters.
#include <cstdlib>
#include <cstring>

#include "driver/options.h"

namespace {

// A pair read the way atoi reads a string: blanks and a sign allowed, reading
// stops at the first other character, no digit gives 0.
int ReadPair(const char *pair) {
    char text[3] = {pair[0], pair[1], '\0'};
    return std::atoi(text);
}

}  // namespace

bool ParseDateWord(const char *word, uint16_t *year, uint16_t *month, uint16_t *day) {
    if (std::strlen(word) != 6) return false;
    int m = ReadPair(word);
    int d = ReadPair(word + 2);
    int y = ReadPair(word + 4);
    if (m < 1 || m > 12 || d < 1 || d > 31) return false;
    *month = static_cast<uint16_t>(m);
    *day = static_cast<uint16_t>(d);
    *year = static_cast<uint16_t>(y < 80 ? 2000 + y : 1900 + y);
    return true;
}
