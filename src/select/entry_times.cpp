// Which time an entry carries, and whether a file is newer than its entry.
//
// An entry with an extended timestamp (0x5455, in its local or central
// extra field) holds its file's modification time in UTC seconds: -u and -f
// compare the file's own time with that, so that a change of time zone or
// of daylight saving between two runs neither misses an edit nor reads
// every file again. Only an entry without one falls back on its DOS time,
// a wall-clock time that cannot tell the repeated autumn hour apart.
//
// The times a run gives its new entries: "mtime" gives every one exactly
// that time; SOURCE_DATE_EPOCH lowers every later time to it. In such a run
// the DOS field holds the time as UTC, so that the archive's bytes do not
// depend on the time zone of the machine that made it.
#include "run_state.h"
#include "select/select.h"

namespace {

constexpr uint16_t TAG_EXTENDED_TIME = 0x5455;
constexpr uint8_t TIME_FLAG_MODIFIED = 0x01;
// The DOS year from which a 4-byte time read as signed would be negative:
// past it, the bytes are read as unsigned (as this library writes them).
constexpr uint32_t FIRST_UNSIGNED_YEAR = 2038;

uint16_t ReadU16(const uint8_t *at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

// The modification time of an extended timestamp among extra fields; false
// when there is none (or the field is too short to hold it).
bool FindModifiedTime(const uint8_t *extra, uint16_t length, uint32_t *value) {
    if (!extra) return false;
    for (uint32_t at = 0; at + 4 <= length;) {
        uint16_t tag = ReadU16(extra + at);
        uint32_t size = ReadU16(extra + at + 2);
        if (at + 4 + size > length) return false;
        const uint8_t *body = extra + at + 4;
        if (tag == TAG_EXTENDED_TIME && size >= 5 && (body[0] & TIME_FLAG_MODIFIED)) {
            *value = static_cast<uint32_t>(body[1]) | static_cast<uint32_t>(body[2]) << 8 |
                     static_cast<uint32_t>(body[3]) << 16 | static_cast<uint32_t>(body[4]) << 24;
            return true;
        }
        at += 4 + size;
    }
    return false;
}

}  // namespace

bool ReproducibleTimes() { return runState.settings.fixedTimeGiven || runState.settings.timeLimitGiven; }

void SettleEntryTime(int64_t *unixTime, uint32_t *dosTime) {
    const RunSettings &settings = runState.settings;
    int64_t settled;
    if (settings.fixedTimeGiven)
        settled = settings.fixedTime;
    else if (settings.timeLimitGiven && *unixTime > settings.timeLimit)
        settled = settings.timeLimit;
    else
        return;
    // Rounded down: the DOS field, two seconds apart, must not pass the
    // limit. A time too far ahead for the platform's calendar is held at
    // the last DOS time, as one past 2107 is.
    uint32_t dos = ExactDosTimeOf(settled);
    if (dos == 0) dos = LAST_DOS_TIME;
    *unixTime = settled;
    *dosTime = dos;
}

bool ReadEntryUnixTime(const ZipEntry *entry, int64_t *seconds) {
    uint32_t value = 0;
    if (!FindModifiedTime(entry->centralExtra, entry->centralExtraLength, &value) &&
        !FindModifiedTime(entry->localExtra, entry->localExtraLength, &value))
        return false;
    // Other writers read and write the four bytes as signed, this one as
    // unsigned (times up to 2106): the DOS date beside them tells which.
    bool unsignedTime = value <= INT32_MAX || 1980 + (entry->dosDateTime >> 25) >= FIRST_UNSIGNED_YEAR;
    *seconds = unsignedTime ? static_cast<int64_t>(value) : static_cast<int64_t>(value) - (int64_t{1} << 32);
    return true;
}

bool FileIsNewer(const ZipEntry *entry, uint32_t fileDosTime, int64_t fileSeconds) {
    // An entry given the "mtime" time says nothing about when its file was
    // read: every file is taken again (the same bytes give the same entry).
    if (runState.settings.fixedTimeGiven) return true;
    int64_t entrySeconds = 0;
    if (fileSeconds >= 0 && ReadEntryUnixTime(entry, &entrySeconds)) return fileSeconds > entrySeconds;
    return entry->dosDateTime < fileDosTime;
}

bool PassesDateFilter(uint32_t fileDosTime, int64_t fileSeconds) {
    if (runState.afterDate == 0) return true;
    if (fileSeconds >= 0 && runState.afterTimeKnown) return fileSeconds >= runState.afterTime;
    return fileDosTime >= runState.afterDate;
}
