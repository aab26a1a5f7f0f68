// -u, -f and -t judge a file's time by the true instant: an entry's
// extended timestamp (UTC seconds) against the file's own time, so that a
// change of time zone between two runs, or a daylight-saving change, neither
// misses an edit nor reads every file again. Which files a run read again is
// seen from their contents: every file gets new contents, and all but the
// edited one get their old time back, so an entry holds new contents only
// when its file was read again.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "cli_helpers.h"
#include "support/test_support.h"

using clitest::RunPzip;

namespace {

const std::vector<std::string> kFiles = {"edited.txt", "same1.txt", "same2.txt"};

// 2026-06-15 12:00:00 UTC, a summer day in the three zones.
constexpr time_t SUMMER_NOON = 1781524800;
constexpr time_t HOUR = 3600;

void SetTime(const std::string &path, time_t when) {
    struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

void WriteTree(const pztest::TempDir &dir, time_t when, const std::string &contents) {
    for (const std::string &name : kFiles) {
        pztest::WriteFile(dir / name, contents + " " + name + "\n");
        SetTime(dir / name, when);
    }
}

// The names whose entries hold the new contents.
std::vector<std::string> NamesReadAgain(const std::string &zipPath) {
    clitest::ArchiveInfo info = clitest::ReadArchiveInfo(zipPath);
    EXPECT_TRUE(info.readable);
    std::vector<std::string> again;
    for (const clitest::EntryInfo &entry : info.entries)
        if (entry.data.rfind("new", 0) == 0) again.push_back(entry.name);
    return again;
}

struct UpdateCase {
    const char *name;
    const char *createZone;
    const char *updateZone;
    time_t archivedAt;  // the files' time when the archive is made
    time_t editedAt;    // the edited file's new time
    const char *action; // "-u" or "-f"
    std::vector<std::string> createOptions;
};

class UpdateByTrueTime : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateByTrueTime, ReadsAgainExactlyTheEditedFile) {
    const UpdateCase &c = GetParam();
    pztest::TempDir dir;
    WriteTree(dir, c.archivedAt, "old");
    std::vector<std::string> create = c.createOptions;
    create.push_back("a.zip");
    create.insert(create.end(), kFiles.begin(), kFiles.end());
    auto made = RunPzip(dir.path(), create, {std::string("TZ=") + c.createZone});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    WriteTree(dir, c.archivedAt, "new");
    SetTime(dir / "edited.txt", c.editedAt);
    std::vector<std::string> update = {c.action, "a.zip"};
    if (std::string(c.action) == "-u") update.insert(update.end(), kFiles.begin(), kFiles.end());
    auto updated = RunPzip(dir.path(), update, {std::string("TZ=") + c.updateZone});
    ASSERT_EQ(updated.exitCode, 0) << updated.err;

    EXPECT_EQ(NamesReadAgain(dir / "a.zip"), std::vector<std::string>{"edited.txt"});
    EXPECT_EQ(pztest::CheckWithUnzip(dir / "a.zip"), "");
}

// The daylight-saving changes of 2026: New York goes forward on 8 March at
// 07:00 UTC and back on 1 November at 06:00 UTC (01:00 to 02:00 local comes
// twice); Berlin on 29 March and 25 October at 01:00 UTC.
const UpdateCase kUpdateCases[] = {
    {"UtcToNewYork", "UTC", "America/New_York", SUMMER_NOON, SUMMER_NOON + 2 * HOUR, "-u", {}},
    {"UtcToTokyo", "UTC", "Asia/Tokyo", SUMMER_NOON, SUMMER_NOON + 2 * HOUR, "-u", {}},
    {"BerlinToUtc", "Europe/Berlin", "UTC", SUMMER_NOON, SUMMER_NOON + 2 * HOUR, "-u", {}},
    {"TokyoToNewYorkFreshen", "Asia/Tokyo", "America/New_York", SUMMER_NOON, SUMMER_NOON + HOUR, "-f", {}},
    {"NewYorkRepeatedAutumnHour", "America/New_York", "America/New_York", 1793511000, 1793511000 + HOUR, "-u", {}},
    {"NewYorkSpringForward", "America/New_York", "America/New_York", 1772951400, 1772951400 + HOUR, "-u", {}},
    {"BerlinRepeatedAutumnHour", "Europe/Berlin", "Europe/Berlin", 1792888200, 1792888200 + HOUR, "-f", {}},
    {"BerlinSpringForward", "Europe/Berlin", "Europe/Berlin", 1774744200, 1774744200 + HOUR, "-u", {}},
    // Past 2038 the four bytes of the field are read as unsigned.
    {"After2038", "UTC", "Asia/Tokyo", 2256292800, 2256292800 + HOUR, "-u", {}},
    // Without the time field the DOS times are compared, in one zone.
    {"DosTimesInOneZone", "Europe/Berlin", "Europe/Berlin", SUMMER_NOON, SUMMER_NOON + 2, "-u", {"--no-extra-fields"}},
};

INSTANTIATE_TEST_SUITE_P(Zones, UpdateByTrueTime, ::testing::ValuesIn(kUpdateCases),
                         [](const ::testing::TestParamInfo<UpdateCase> &info) { return std::string(info.param.name); });

// Another writer's archive: its DOS times are Tokyo wall-clock times, its
// extended timestamps the true instants. Updated under UTC, only the edited
// file is read again (by the DOS times, every file would look older).
TEST(UpdateByTrueTime, ReadsTheTimeFieldOfAnotherWritersArchive) {
    pztest::TempDir dir;
    WriteTree(dir, SUMMER_NOON, "old");
    std::string script =
        "import sys, struct, time, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    for name in sys.argv[3:]:\n"
        "        t = int(sys.argv[2])\n"
        "        info = zipfile.ZipInfo(name, time.gmtime(t + 9 * 3600)[:6])\n"
        "        info.extra = struct.pack('<HHBI', 0x5455, 5, 1, t)\n"
        "        z.writestr(info, open(name, 'rb').read())\n";
    std::string line = "cd " + pztest::ShellQuote(dir.path()) + " && python3 -c " + pztest::ShellQuote(script) +
                       " a.zip " + std::to_string(SUMMER_NOON);
    for (const std::string &name : kFiles) line += " " + name;
    auto made = pztest::RunCommand(line);
    ASSERT_EQ(made.exitCode, 0) << made.output;

    WriteTree(dir, SUMMER_NOON, "new");
    SetTime(dir / "edited.txt", SUMMER_NOON + 2 * HOUR);
    auto updated = RunPzip(dir.path(), {"-u", "a.zip", "edited.txt", "same1.txt", "same2.txt"}, {"TZ=UTC"});
    ASSERT_EQ(updated.exitCode, 0) << updated.err;
    EXPECT_EQ(NamesReadAgain(dir / "a.zip"), std::vector<std::string>{"edited.txt"});
}

// -t takes the files modified from the local midnight of its day on, to the
// second: a file of the last second before it is left out (its DOS time,
// rounded up to an even second, would reach midnight), in the winter and
// in the summer half of New York's year.
TEST(DateFilter, StartsAtTheLocalMidnightOfItsDay) {
    struct Day {
        const char *word;
        time_t midnight;  // local midnight in New York, as UTC seconds
    };
    const Day days[] = {{"030126", 1772341200}, {"061526", SUMMER_NOON - 8 * HOUR}};
    for (const Day &day : days) {
        pztest::TempDir dir;
        pztest::WriteFile(dir / "before.txt", "before\n");
        pztest::WriteFile(dir / "after.txt", "after\n");
        SetTime(dir / "before.txt", day.midnight - 1);
        SetTime(dir / "after.txt", day.midnight);
        auto run = RunPzip(dir.path(), {"-t", day.word, "a.zip", "before.txt", "after.txt"},
                           {"TZ=America/New_York"});
        ASSERT_EQ(run.exitCode, 0) << day.word << ": " << run.err;
        clitest::ArchiveInfo info = clitest::ReadArchiveInfo(dir / "a.zip");
        EXPECT_EQ(info.Names(), std::vector<std::string>{"after.txt"}) << day.word;
    }
}

}  // namespace
