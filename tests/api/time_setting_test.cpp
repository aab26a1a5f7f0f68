// The time text of the "mtime" setting: seconds since 1970, or an ISO 8601
// date with an optional time of day and zone, a date without a zone in UTC;
// anything else, and every date that does not exist, is refused.
#include <gtest/gtest.h>

#include "api/api.h"

namespace {

TEST(TimeSetting, ReadsSecondsAndIsoDates) {
    struct Case {
        const char *text;
        int64_t seconds;  // -1: refused
    };
    const Case cases[] = {
        {"0", 0},
        {"1700000000", 1700000000},
        {"1970-01-01", 0},
        {"2024-01-02", 1704153600},
        {"2024-01-02T03:04:05Z", 1704164645},
        {"2024-01-02T03:04:05", 1704164645},
        {"2024-01-02 03:04:05", 1704164645},
        {"2024-01-02T03:04Z", 1704164640},
        {"2024-01-02T03:04:05+02:00", 1704164645 - 7200},
        {"2024-01-02T03:04:05-0130", 1704164645 + 5400},
        {"2024-02-29", 1709164800},
        {"2000-02-29T23:59:59Z", 951868799},
        {"2106-02-07T06:28:15Z", 4294967295},
        {"", -1},
        {"soon", -1},
        {"-5", -1},
        {"17e8", -1},
        {"2023-02-29", -1},
        {"1900-02-29", -1},
        {"2024-13-01", -1},
        {"2024-00-10", -1},
        {"2024-04-31", -1},
        {"2024-1-2", -1},
        {"2024-01-02T24:00:00Z", -1},
        {"2024-01-02T03:60Z", -1},
        {"2024-01-02T03:04:05ZZ", -1},
        {"2024-01-02T03", -1},
        {"2024-01-02T03:04:05+25:00", -1},
        {"1969-12-31", -1},
        {"1970-01-01T00:00:00+01:00", -1},
        {"99999999999999999999", -1},
    };
    for (const Case &c : cases) {
        int64_t seconds = -7;
        bool read = ReadTimeSetting(c.text, &seconds);
        EXPECT_EQ(read, c.seconds >= 0) << "'" << c.text << "'";
        if (read && c.seconds >= 0) {
            EXPECT_EQ(seconds, c.seconds) << "'" << c.text << "'";
        }
    }
}

}  // namespace
