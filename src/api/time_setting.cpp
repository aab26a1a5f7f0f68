// Reading a time given as a setting's text: seconds since 1970, or an ISO
// 8601 date with an optional time of day and zone. A date or time without
// a zone is taken as UTC, so that the same words give the same archive on
// every machine whatever its time zone.
#include "api/api.h"

namespace {

// Reads exactly count digits at *at into *value and moves on past them.
bool ReadDigits(const char **at, int count, int64_t *value) {
    int64_t total = 0;
    for (int n = 0; n < count; ++n) {
        char c = (*at)[n];
        if (c < '0' || c > '9') return false;
        total = total * 10 + (c - '0');
    }
    *at += count;
    *value = total;
    return true;
}

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int64_t DaysInMonth(int64_t year, int64_t month) {
    static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : lengths[month - 1];
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian
// calendar (the year 1970 or later).
int64_t DaysSince1970(int64_t year, int64_t month, int64_t day) {
    int64_t days = 0;
    for (int64_t y = 1970; y < year; ++y) days += IsLeapYear(y) ? 366 : 365;
    for (int64_t m = 1; m < month; ++m) days += DaysInMonth(year, m);
    return days + day - 1;
}

// "+hh:mm", "+hhmm", "+hh" (or "-"), as seconds east of UTC.
bool ReadZoneOffset(const char **at, int64_t *offset) {
    int64_t sign = **at == '-' ? -1 : 1;
    ++*at;
    int64_t hours = 0, minutes = 0;
    if (!ReadDigits(at, 2, &hours)) return false;
    if (**at == ':') ++*at;
    if (**at && !ReadDigits(at, 2, &minutes)) return false;
    if (hours > 23 || minutes > 59) return false;
    *offset = sign * (hours * 3600 + minutes * 60);
    return true;
}

// YYYY-MM-DD, then optionally T (or a blank) and hh:mm or hh:mm:ss, then
// optionally Z or a zone offset.
bool ReadIsoTime(const char *text, int64_t *seconds) {
    const char *at = text;
    int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, offset = 0;
    if (!ReadDigits(&at, 4, &year) || *at++ != '-' || !ReadDigits(&at, 2, &month) || *at++ != '-' ||
        !ReadDigits(&at, 2, &day))
        return false;
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
    if (*at == 'T' || *at == ' ') {
        ++at;
        if (!ReadDigits(&at, 2, &hour) || *at++ != ':' || !ReadDigits(&at, 2, &minute)) return false;
        if (*at == ':' && (++at, !ReadDigits(&at, 2, &second))) return false;
        if (hour > 23 || minute > 59 || second > 59) return false;
        if (*at == 'Z') {
            ++at;
        } else if (*at == '+' || *at == '-') {
            if (!ReadZoneOffset(&at, &offset)) return false;
        }
    }
    if (*at) return false;
    int64_t total = DaysSince1970(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    if (total < 0) return false;
    *seconds = total;
    return true;
}

}  // namespace

bool ReadTimeSetting(const char *text, int64_t *seconds) {
    if (!*text) return false;
    bool digitsOnly = true;
    for (const char *c = text; *c; ++c)
        if (*c < '0' || *c > '9') digitsOnly = false;
    if (!digitsOnly) return ReadIsoTime(text, seconds);
    int64_t total = 0;
    for (const char *c = text; *c; ++c) {
        if (total > (INT64_MAX - 9) / 10) return false;
        total = total * 10 + (*c - '0');
    }
    *seconds = total;
    return true;
}
