// DOS date-times, the time, attributes and size of a file, and stamping a
// file with a DOS time.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "select_fixture.h"

namespace {

using pztest::TimeZone;

// Gives the file a local modification time.
void SetLocalTime(const std::string &path, int year, int month, int day, int hour, int minute, int second) {
    struct timespec times[2];
    // The first element is the access time and the second the modification time. LocalTime works
    // in the zone in force, so a test that depends on the zone sets it before calling this helper.
    times[0].tv_sec = times[1].tv_sec = pztest::LocalTime(year, month, day, hour, minute, second);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    // A failed ASSERT leaves this helper but not the test that called it, which would go on with
    // the old file time.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct PackCase {
    uint16_t year, month, day, hour, minute, second;
    uint32_t packed;
};

TEST(PackDosTime, PacksTheFields) {
    // The fields from the top are year minus 1980 from bit 25, month from bit 21, day from bit 16,
    // hour from bit 11, minute from bit 5, and half the seconds. For 1995-12-31 that is 15 << 25,
    // 12 << 21 and 31 << 16, together 0x1F9F0000. Years before 1980 give the first DOS date,
    // 0x00210000.
    const PackCase cases[] = {
        {1995, 12, 31, 0, 0, 0, 0x1F9F0000},
        {2000, 1, 1, 0, 0, 0, 0x28210000},
        {1979, 6, 1, 12, 0, 0, 0x00210000},
        {1980, 1, 1, 0, 0, 0, 0x00210000},
        {1980, 1, 1, 0, 0, 1, 0x00210000},  // seconds are halved, rounding down
        {2107, 12, 31, 23, 59, 58, 0xFF9FBF7D},
        // Past the last DOS time the time stays there instead of wrapping.
        {2108, 1, 1, 0, 0, 0, 0xFF9FBF7D},
        {2200, 6, 1, 12, 0, 0, 0xFF9FBF7D},
        {2021, 7, 15, 10, 20, 30, (41u << 25) | (7u << 21) | (15u << 16) | (10u << 11) | (20u << 5) | 15u},
    };
    for (const PackCase &c : cases)
        EXPECT_EQ(PackDosTime(c.year, c.month, c.day, c.hour, c.minute, c.second), c.packed)
            << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":" << c.second;
}

struct RoundCase {
    int year, month, day, hour, minute, second;
    // Most rows build this with PackDosTime from seconds that are already even, so its rounding
    // down does not interfere. Those rows rely on the packing test above.
    uint32_t expected;
};

TEST_F(SelectTest, FileTimesRoundOddSecondsUpWithTheirCarries) {
    // With UTC as the local zone, no change to summer time can shift the hours in the table.
    TimeZone zone("UTC0");
    pztest::TempDir dir;
    std::string file = dir / "f";
    pztest::WriteFile(file, "x");
    // GetFileInfo rounds an odd second up, whereas PackDosTime rounds it down. So 10:15:59 becomes
    // 10:15:60 and carries to 10:16:00. On February 28 the carry depends on the leap year: 2000
    // and 2004 go to February 29, while 2003 and 2100 go to March 1.
    const RoundCase cases[] = {
        {2021, 3, 4, 10, 15, 31, PackDosTime(2021, 3, 4, 10, 15, 32)},
        {2021, 3, 4, 10, 15, 30, PackDosTime(2021, 3, 4, 10, 15, 30)},
        {2021, 3, 4, 10, 15, 59, PackDosTime(2021, 3, 4, 10, 16, 0)},
        {2021, 3, 4, 10, 59, 59, PackDosTime(2021, 3, 4, 11, 0, 0)},
        {2021, 4, 30, 23, 59, 59, PackDosTime(2021, 5, 1, 0, 0, 0)},
        {1999, 12, 31, 23, 59, 59, 0x28210000},
        {2000, 2, 28, 23, 59, 59, PackDosTime(2000, 2, 29, 0, 0, 0)},
        {2004, 2, 28, 23, 59, 59, PackDosTime(2004, 2, 29, 0, 0, 0)},
        {2003, 2, 28, 23, 59, 59, PackDosTime(2003, 3, 1, 0, 0, 0)},
        {2100, 2, 28, 23, 59, 59, PackDosTime(2100, 3, 1, 0, 0, 0)},
        {1975, 6, 1, 12, 0, 1, 0x00210000},
        {1979, 12, 31, 23, 59, 59, 0x00210000},
        {2107, 12, 31, 23, 59, 59, LAST_DOS_TIME},  // the carry goes past it
        {2200, 1, 1, 12, 0, 0, LAST_DOS_TIME},
    };
    for (const RoundCase &c : cases) {
        SetLocalTime(file, c.year, c.month, c.day, c.hour, c.minute, c.second);
        EXPECT_EQ(GetFileInfo(file.c_str(), nullptr, nullptr), c.expected)
            << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":" << c.second;
    }
}

TEST_F(SelectTest, FileInfoGivesAttributesAndSize) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "src/a.c", "hello");
    pztest::WriteFile(dir / ".hidden", "");
    pztest::WriteFile(dir / "locked", "xy");
    ASSERT_EQ(chmod((dir / "locked").c_str(), 0444), 0);

    uint32_t attributes = 0;
    int64_t size = 0;
    int64_t unixTime = 0;
    std::string file = dir / "src/a.c";
    ASSERT_NE(GetFileInfo(file.c_str(), &attributes, &size, &unixTime), 0u);
    struct stat status;
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    // The Unix mode fills the upper 16 bits and the DOS attributes the low byte. A regular file
    // with mode 0644 has 0100644, which is 0x81A4, and so gives 0x81A40020.
    EXPECT_EQ(attributes, ((status.st_mode & 0xFFFFu) << 16) | 0x20u);
    EXPECT_EQ(size, 5);
    // The fourth output is the exact Unix time, without the rounding to two seconds that the
    // returned DOS time has.
    EXPECT_EQ(unixTime, status.st_mtime);

    // A directory record is examined without its slash.
    std::string record = dir / "src/";
    ASSERT_NE(GetFileInfo(record.c_str(), &attributes, &size), 0u);
    // A directory reports -1 as its size, which keeps it apart from an empty file with 0.
    EXPECT_EQ(size, -1);
    EXPECT_EQ(attributes & 0xFF, 0x10u);
    EXPECT_TRUE(S_ISDIR(attributes >> 16));

    ASSERT_NE(GetFileInfo((dir / ".hidden").c_str(), &attributes, &size), 0u);
    EXPECT_EQ(attributes & 0xFF, 0x22u);
    EXPECT_EQ(size, 0);
    ASSERT_NE(GetFileInfo((dir / "locked").c_str(), &attributes, nullptr), 0u);
    EXPECT_EQ(attributes & 0xFF, 0x21u);
    EXPECT_EQ((attributes >> 16) & 0777, 0444u);
}

TEST_F(SelectTest, MissingFileGivesNoTimeAndNoOutputs) {
    pztest::TempDir dir;
    // The odd starting values would show any write to the outputs on failure. The returned 0 is
    // the sole sign of it, as 0 is no valid DOS time.
    uint32_t attributes = 0xDEAD;
    int64_t size = 1234;
    EXPECT_EQ(GetFileInfo((dir / "absent").c_str(), &attributes, &size), 0u);
    EXPECT_EQ(attributes, 0xDEADu);
    EXPECT_EQ(size, 1234);
}

TEST_F(SelectTest, StandardInputIsNowAsAPlainFile) {
    TimeZone zone("UTC0");
    time_t before = time(nullptr);
    uint32_t attributes = 0xDEAD;
    int64_t size = 0;
    uint32_t t = GetFileInfo("-", &attributes, &size);
    // Two seconds are added because the result is rounded up and the limit down. At 10:00:31 the
    // result is 10:00:32, while an unshifted limit would pack to 10:00:30 and fail.
    time_t after = time(nullptr) + 2;
    struct tm b, a;
    gmtime_r(&before, &b);
    gmtime_r(&after, &a);
    // Packed times can be compared as plain numbers because the larger units sit in the higher
    // bits.
    EXPECT_GE(t, PackDosTime(b.tm_year + 1900, b.tm_mon + 1, b.tm_mday, b.tm_hour, b.tm_min, b.tm_sec));
    EXPECT_LE(t, PackDosTime(a.tm_year + 1900, a.tm_mon + 1, a.tm_mday, a.tm_hour, a.tm_min, a.tm_sec));
    // The mode is that of a regular file with permissions 0644, and the DOS byte stays zero,
    // without the archive bit that files on disk get.
    EXPECT_EQ(attributes, 0100644u << 16);
    EXPECT_EQ(size, -1);
}

TEST_F(SelectTest, VolumeLabelIsKnownByItsTextObject) {
    // The object's address matters here, not its characters: the same pointer goes into runState
    // and into GetFileInfo.
    static const char label[] = "MYDISK";
    runState.labelName = label;
    runState.labelTime = 0x1F9F0000;
    runState.labelAttributes = 0x08;
    uint32_t attributes = 0;
    int64_t size = 0;
    EXPECT_EQ(GetFileInfo(label, &attributes, &size), 0x1F9F0000u);
    EXPECT_EQ(attributes, 0x08u);
    // The value -2 marks a volume label, so it cannot be taken for the -1 of directories and
    // standard input.
    EXPECT_EQ(size, -2);
    // An equal text elsewhere is an ordinary (here missing) file.
    std::string same = label;
    EXPECT_EQ(GetFileInfo(same.c_str(), &attributes, &size), 0u);
}

TEST_F(SelectTest, StampedFileShowsTheEntryTimeInSummerAndWinter) {
    // In this notation CET-1 means one hour ahead of UTC. Summer time runs from the last Sunday in
    // March to the last Sunday in October, ending at 3:00.
    TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    pztest::TempDir dir;
    std::string file = dir / "stamped";
    pztest::WriteFile(file, "x");
    struct Stamp {
        uint32_t dosTime;
        int utcHour;  // the same wall clock in UTC
    };
    // Both stamps show 10:20:30 on the local clock. In July two hours come off, giving 8 UTC, and
    // in January one hour, giving 9, so the offset must follow the date being stamped and not
    // today's.
    const Stamp stamps[] = {
        {PackDosTime(2021, 7, 15, 10, 20, 30), 8},   // summer time, UTC+2
        {PackDosTime(2021, 1, 15, 10, 20, 30), 9},   // standard time, UTC+1
    };
    for (const Stamp &s : stamps) {
        StampFileTime(file.c_str(), s.dosTime);
        struct stat status;
        ASSERT_EQ(stat(file.c_str(), &status), 0);
        struct tm utc;
        gmtime_r(&status.st_mtime, &utc);
        EXPECT_EQ(utc.tm_hour, s.utcHour);
        EXPECT_EQ(utc.tm_min, 20);
        EXPECT_EQ(utc.tm_sec, 30);
        EXPECT_EQ(status.st_atime, status.st_mtime);
        // Reading the file back gives the same DOS time in both seasons. The 30 seconds are even,
        // so no rounding changes them.
        EXPECT_EQ(GetFileInfo(file.c_str(), nullptr, nullptr), s.dosTime);
    }
}

}  // namespace
