// Reading a time given as a setting's text: seconds since 1970.
#include "api/api.h"

bool ReadTimeSetting(const char *text, int64_t *seconds) {
    if (!*text) return false;
    int64_t total = 0;
    for (const char *c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        if (total > (INT64_MAX - 9) / 10) return false;
        total = total * 10 + (*c - '0');
    }
    *seconds = total;
    return true;
}
