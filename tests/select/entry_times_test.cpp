// The time an entry's extended timestamp holds, as -u and -f read it: from
// the central or the local block, only where the field carries the
// modification time, and its four bytes read as signed or unsigned as the
// DOS date beside them says.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "run_state.h"
#include "select/select.h"

namespace {

std::string TimeField(uint8_t flags, uint32_t value, uint16_t size = 5) {
    std::string field = {'\x55', '\x54', static_cast<char>(size), '\0', static_cast<char>(flags)};
    for (int n = 0; n < 4; ++n) field += static_cast<char>(value >> (8 * n));
    field.resize(4 + size, '\0');  // cut short, or other times after it
    return field;
}

uint32_t DosYear(int year) { return static_cast<uint32_t>(year - 1980) << 25 | 1u << 21 | 1u << 16; }

TEST(EntryUnixTime, ReadsTheModificationTimeOfEitherBlock) {
    const std::string other = std::string("\x0A\x00\x04\x00wxyz", 8);  // another field first
    struct Case {
        const char *name;
        std::string central, local;
        uint32_t dosTime;
        bool found;
        int64_t seconds;
    };
    const Case cases[] = {
        {"central", TimeField(1, 1700000000), "", DosYear(2023), true, 1700000000},
        {"local only", "", other + TimeField(7, 1700000000, 13), DosYear(2023), true, 1700000000},
        {"central before local", TimeField(1, 1700000000), TimeField(1, 5), DosYear(2023), true, 1700000000},
        {"no modification time", TimeField(2, 1700000000), "", DosYear(2023), false, 0},
        {"field too short", TimeField(1, 1700000000, 3), "", DosYear(2023), false, 0},
        {"field past the block", TimeField(1, 1700000000).substr(0, 7), "", DosYear(2023), false, 0},
        {"no field", other, other, DosYear(2023), false, 0},
        {"past 2038, this writer", TimeField(1, 2256292800u), "", DosYear(2041), true, 2256292800},
        {"before 1970, another writer", TimeField(1, static_cast<uint32_t>(-86400)), "", DosYear(1980), true, -86400},
    };
    for (const Case &c : cases) {
        ZipEntry entry{};
        entry.dosDateTime = c.dosTime;
        entry.centralExtra = reinterpret_cast<uint8_t *>(const_cast<char *>(c.central.data()));
        entry.centralExtraLength = static_cast<uint16_t>(c.central.size());
        entry.localExtra = reinterpret_cast<uint8_t *>(const_cast<char *>(c.local.data()));
        entry.localExtraLength = static_cast<uint16_t>(c.local.size());
        int64_t seconds = 0;
        EXPECT_EQ(ReadEntryUnixTime(&entry, &seconds), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(seconds, c.seconds) << c.name;
        }
    }
}

// The time a new entry gets: "mtime" exactly, whatever the file's;
// SOURCE_DATE_EPOCH only when the file's is later; the DOS form, in UTC,
// never past the time it stands for.
TEST(SettleEntryTime, FixesOrLowersBothForms) {
    struct Case {
        const char *name;
        bool fixed, limited;
        int64_t setting, fileTime;
        int64_t seconds;   // the entry's time afterwards
        uint32_t dosTime;  // 0: the file's own, untouched
    };
    const uint32_t odd = (43u << 25) | (11u << 21) | (14u << 16) | (22u << 11) | (13u << 5) | 10u;  // 22:13:20
    const Case cases[] = {
        {"fixed later", true, false, 1700000001, 1600000000, 1700000001, odd},
        {"fixed earlier", true, false, 1700000001, 1800000000, 1700000001, odd},
        {"limit below the file", false, true, 1700000001, 1800000000, 1700000001, odd},
        {"limit above the file", false, true, 1700000001, 1600000000, 1600000000, 0},
        {"limit at the file", false, true, 1700000001, 1700000001, 1700000001, 0},
        {"fixed past the calendar", true, false, 922337203685477580, 1600000000, 922337203685477580, LAST_DOS_TIME},
    };
    for (const Case &c : cases) {
        runState.settings.fixedTimeGiven = c.fixed;
        runState.settings.fixedTime = c.setting;
        runState.settings.timeLimitGiven = c.limited;
        runState.settings.timeLimit = c.setting;
        int64_t seconds = c.fileTime;
        uint32_t dosTime = 12345;
        SettleEntryTime(&seconds, &dosTime);
        EXPECT_EQ(seconds, c.seconds) << c.name;
        EXPECT_EQ(dosTime, c.dosTime == 0 ? 12345u : c.dosTime) << c.name;
    }
    runState.settings = RunSettings{};
}

}  // namespace
