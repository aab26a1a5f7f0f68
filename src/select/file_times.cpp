// File times in DOS form, and the attributes and size of a file as the
// archive records them.
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstring>
#include <ctime>

#include "platform/dir_listing.h"
#include "platform/memory.h"
#include "select/select.h"

namespace {

bool EndsWithSlash(const char *name) {
    size_t length = std::strlen(name);
    return length > 0 && name[length - 1] == '/';
}

int DaysInMonth(int month, int year) {
    static const int lengths[12] = {31, 0, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month != 2) return lengths[month - 1];
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
}

// The DOS form of a broken-down local time moved on by one second, so that
// halving the seconds rounds an odd second up: the stored time is never
// earlier than the file's own.
uint32_t PackRoundedUp(const struct tm &local) {
    int year = local.tm_year + 1900, month = local.tm_mon + 1, day = local.tm_mday;
    int hour = local.tm_hour, minute = local.tm_min, second = local.tm_sec;
    if (second < 59) {
        ++second;
    } else {  // a leap second (60) is taken as 59
        second = 0;
        if (minute < 59) {
            ++minute;
        } else {
            minute = 0;
            if (hour < 23) {
                ++hour;
            } else {
                hour = 0;
                if (day < DaysInMonth(month, year)) {
                    ++day;
                } else {
                    day = 1;
                    if (month < 12) {
                        ++month;
                    } else {
                        month = 1;
                        ++year;
                    }
                }
            }
        }
    }
    if (year < 1980) return 0x00210000;
    return PackDosTime(static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day),
                       static_cast<uint16_t>(hour), static_cast<uint16_t>(minute), static_cast<uint16_t>(second));
}

// The calendar time of a file's time as the run's DOS fields hold it: the
// local time, or UTC in a run that fixes or limits the times.
bool BreakDownTime(time_t when, struct tm *parts) {
    return ReproducibleTimes() ? gmtime_r(&when, parts) != nullptr : localtime_r(&when, parts) != nullptr;
}

}  // namespace

uint32_t PackDosTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                     uint16_t second) {
    if (year < 1980) return 0x00210000;
    // Past the last time the form can hold, the time stays at it rather
    // than wrapping back to 1980.
    if (year > 2107) return LAST_DOS_TIME;
    return (static_cast<uint32_t>((year - 1980) % 128) << 25) | (static_cast<uint32_t>(month) << 21) |
           (static_cast<uint32_t>(day) << 16) | (static_cast<uint32_t>(hour) << 11) |
           (static_cast<uint32_t>(minute) << 5) | (second / 2u);
}

uint32_t DosTimeOf(int64_t unixTime) {
    time_t when = static_cast<time_t>(unixTime);
    struct tm local;
    return BreakDownTime(when, &local) ? PackRoundedUp(local) : 0;
}

uint32_t ExactDosTimeOf(int64_t unixTime) {
    time_t when = static_cast<time_t>(unixTime);
    struct tm parts;
    if (!BreakDownTime(when, &parts)) return 0;
    return PackDosTime(static_cast<uint16_t>(parts.tm_year + 1900), static_cast<uint16_t>(parts.tm_mon + 1),
                       static_cast<uint16_t>(parts.tm_mday), static_cast<uint16_t>(parts.tm_hour),
                       static_cast<uint16_t>(parts.tm_min), static_cast<uint16_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec));
}

bool LocalMidnight(uint16_t year, uint16_t month, uint16_t day, int64_t *seconds) {
    struct tm local;
    std::memset(&local, 0, sizeof local);
    local.tm_mday = day;
    local.tm_mon = month - 1;
    local.tm_year = year - 1900;
    local.tm_isdst = -1;
    time_t when = std::mktime(&local);
    if (when == static_cast<time_t>(-1)) return false;
    *seconds = static_cast<int64_t>(when);
    return true;
}

uint32_t GetFileInfo(const char *name, uint32_t *attributes, int64_t *size, int64_t *unixTime, bool ownStatus) {
    if (runState.labelName && runState.labelName == name) {
        if (attributes) *attributes = runState.labelAttributes;
        if (size) *size = -2;
        if (unixTime) *unixTime = -1;
        return runState.labelTime;
    }
    if (std::strcmp(name, "-") == 0) {
        // The standard input has no status of its own: it is read now, and
        // given the mode of a plain file.
        if (attributes) *attributes = static_cast<uint32_t>(S_IFREG | 0644) << 16;
        if (size) *size = -1;
        time_t now = std::time(nullptr);
        if (unixTime) *unixTime = static_cast<int64_t>(now);
        struct tm local;
        if (!BreakDownTime(now, &local)) return 0;
        return PackRoundedUp(local);
    }

    // A directory record 'src/' is examined as 'src'. The copy lives on the
    // stack so that a shortage of memory can never pass for a missing file;
    // a name too long for it is examined as it stands (the system accepts a
    // directory's name with its trailing slash).
    char localCopy[4096];
    const char *path = name;
    size_t length = std::strlen(name);
    if (length > 1 && length < sizeof localCopy && name[length - 1] == '/') {
        std::memcpy(localCopy, name, length - 1);
        localCopy[length - 1] = 0;
        path = localCopy;
    }
    struct stat status;
    uint32_t result = 0;
    struct tm local;
    // A directory record ('lib/') names what a link of that name leads to.
    int examined = ownStatus && !EndsWithSlash(name) ? lstat(path, &status) : stat(path, &status);
    if (examined == 0 && BreakDownTime(status.st_mtime, &local)) {
        if (attributes) {
            // With the mode beside it, read-only says what the mode says:
            // no write bit at all, whoever runs the program; with -k also
            // that this process may not write it.
            bool writable = runState.dosNames == 0 || access(path, W_OK) == 0;
            uint8_t dosAttributes = MakeDosAttributes(status.st_mode, path, writable);
            *attributes = (static_cast<uint32_t>(status.st_mode & 0xFFFF) << 16) | dosAttributes;
        }
        // A link's size is its target's length.
        bool sized = S_ISREG(status.st_mode) || S_ISLNK(status.st_mode);
        if (size) *size = !sized ? -1 : static_cast<int64_t>(status.st_size);
        if (unixTime) *unixTime = static_cast<int64_t>(status.st_mtime);
        result = PackRoundedUp(local);
    }
    return result;
}

void StampFileTime(const char *name, uint32_t dosDateTime) {
    struct tm local;
    std::memset(&local, 0, sizeof local);
    local.tm_sec = static_cast<int>((dosDateTime & 0x1F) * 2);
    local.tm_min = static_cast<int>((dosDateTime >> 5) & 0x3F);
    local.tm_hour = static_cast<int>((dosDateTime >> 11) & 0x1F);
    local.tm_mday = static_cast<int>((dosDateTime >> 16) & 0x1F);
    local.tm_mon = static_cast<int>((dosDateTime >> 21) & 0x0F) - 1;
    local.tm_year = static_cast<int>(1980 + (dosDateTime >> 25) - 1900);
    // The stamp is a wall-clock time: the platform knows whether daylight
    // saving was in force on that date (in a run whose DOS times are UTC,
    // it is a UTC time).
    local.tm_isdst = -1;
    time_t when = ReproducibleTimes() ? timegm(&local) : std::mktime(&local);
    if (when == static_cast<time_t>(-1)) return;
    struct utimbuf times;
    times.actime = when;
    times.modtime = when;
    utime(name, &times);
}
