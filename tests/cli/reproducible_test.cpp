// Reproducible archives: SOURCE_DATE_EPOCH lowers every later entry time to
// it (DOS and extended timestamp alike, as UTC), --mtime gives every entry
// one time, and the same tree then gives the same bytes whatever its files'
// times, the time zone and the thread count.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>
#include <string>
#include <vector>

#include "cli_helpers.h"
#include "layout_reader.h"
#include "support/test_support.h"

using clitest::RunPzip;

namespace {

// 2023-11-14 22:13:20 UTC, an even second.
constexpr time_t EPOCH = 1700000000;

void SetTime(const std::string &path, time_t when) {
    struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

// A small tree: text that deflates, bytes that do not (stored), an empty
// file and a folder; every time at base or after it.
void WriteTree(const std::string &root, time_t base) {
    pztest::MakeDirs(root + "/src/empty");
    pztest::WriteFile(root + "/src/text.txt", pztest::Text("reproducible bytes ", 400));
    pztest::WriteFile(root + "/src/noise.bin", pztest::RandomBytes(3000, 7));
    pztest::WriteFile(root + "/src/zero", "");
    const char *paths[] = {"src/text.txt", "src/noise.bin", "src/zero", "src/empty", "src"};
    time_t when = base;
    for (const char *path : paths) {
        chmod((root + "/" + path).c_str(), std::string(path).find('.') != std::string::npos ? 0644 : 0755);
        SetTime(root + "/" + path, when);
        when += 3601;
    }
}

// The extended timestamp's time of a block of extra fields, or -1.
int64_t TimeFieldOf(const std::string &extra) {
    for (size_t at = 0; at + 4 <= extra.size();) {
        auto u8 = [&](size_t n) { return static_cast<uint32_t>(static_cast<uint8_t>(extra[n])); };
        uint32_t tag = u8(at) | u8(at + 1) << 8, size = u8(at + 2) | u8(at + 3) << 8;
        if (tag == 0x5455 && size >= 5)
            return u8(at + 5) | u8(at + 6) << 8 | u8(at + 7) << 16 | static_cast<int64_t>(u8(at + 8)) << 24;
        at += 4 + size;
    }
    return -1;
}

// The DOS form of a UTC time, rounded down to an even second.
uint32_t UtcDosTime(time_t when) {
    struct tm parts;
    gmtime_r(&when, &parts);
    return static_cast<uint32_t>(parts.tm_year - 80) << 25 | static_cast<uint32_t>(parts.tm_mon + 1) << 21 |
           static_cast<uint32_t>(parts.tm_mday) << 16 | static_cast<uint32_t>(parts.tm_hour) << 11 |
           static_cast<uint32_t>(parts.tm_min) << 5 | static_cast<uint32_t>(parts.tm_sec / 2);
}

TEST(Reproducible, SameTreeGivesSameBytesAtAnyTimesZoneAndThreads) {
    struct Run {
        time_t filesFrom;
        const char *zone;
        const char *threads;
    };
    const Run runs[] = {{EPOCH + 86400, "UTC", "1"},
                        {EPOCH + 400 * 86400, "Asia/Tokyo", "2"},
                        {EPOCH + 9000, "America/New_York", "0"}};
    for (const char *level : {"-6", "-1", "-0"}) {
        std::string first;
        for (const Run &run : runs) {
            pztest::TempDir dir;
            WriteTree(dir.path(), run.filesFrom);
            auto made = RunPzip(dir.path(), {level, "-r", "--threads", run.threads, "a.zip", "src"},
                                {"SOURCE_DATE_EPOCH=1700000000", std::string("TZ=") + run.zone});
            ASSERT_EQ(made.exitCode, 0) << made.err;
            std::string bytes = pztest::ReadFile(dir / "a.zip");
            if (first.empty()) {
                first = bytes;
                EXPECT_EQ(pztest::CheckWithUnzip(dir / "a.zip"), "");
                for (const clitest::EntryLayout &entry : clitest::ReadLayout(bytes)) {
                    EXPECT_EQ(entry.dosTime, UtcDosTime(EPOCH)) << entry.name;
                    EXPECT_EQ(TimeFieldOf(entry.localExtra), EPOCH) << entry.name;
                    EXPECT_EQ(TimeFieldOf(entry.centralExtra), EPOCH) << entry.name;
                }
            }
            EXPECT_TRUE(bytes == first) << level << " in " << run.zone << " on " << run.threads << " threads";
        }
    }
}

// Only later times are lowered; the archive's own time with -o is lowered
// too, though it comes from the newest entry.
TEST(Reproducible, LowersOnlyLaterTimesAndTheArchiveTime) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "old.txt", "old\n");
    pztest::WriteFile(dir / "new.txt", "new\n");
    SetTime(dir / "old.txt", EPOCH - 86400 + 1);
    SetTime(dir / "new.txt", EPOCH + 86400);
    auto made = RunPzip(dir.path(), {"-o", "a.zip", "old.txt", "new.txt"}, {"SOURCE_DATE_EPOCH=1700000000", "TZ=Europe/Berlin"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    auto layout = clitest::ReadLayout(pztest::ReadFile(dir / "a.zip"));
    ASSERT_EQ(layout.size(), 2u);
    EXPECT_EQ(TimeFieldOf(layout[0].centralExtra), EPOCH - 86400 + 1);
    EXPECT_EQ(layout[0].dosTime, UtcDosTime(EPOCH - 86400 + 2));  // a DOS time rounds up to its file's
    EXPECT_EQ(TimeFieldOf(layout[1].centralExtra), EPOCH);
    EXPECT_EQ(layout[1].dosTime, UtcDosTime(EPOCH));
    struct stat status;
    ASSERT_EQ(stat((dir / "a.zip").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, EPOCH);
}

// A file later than the limit keeps looking newer than its entry: -u reads
// it again, and its unchanged bytes give the archive it was.
TEST(Reproducible, UpdateUnderTheLimitKeepsTheBytes) {
    pztest::TempDir dir;
    WriteTree(dir.path(), EPOCH + 100);
    const std::vector<std::string> limit = {"SOURCE_DATE_EPOCH=1700000000"};
    ASSERT_EQ(RunPzip(dir.path(), {"-r", "a.zip", "src"}, limit).exitCode, 0);
    std::string before = pztest::ReadFile(dir / "a.zip");
    pztest::WriteFile(dir / "src/text.txt", "edited\n");
    SetTime(dir / "src/text.txt", EPOCH + 100);
    auto updated = RunPzip(dir.path(), {"-u", "-r", "a.zip", "src"}, limit);
    ASSERT_EQ(updated.exitCode, 0) << updated.err;
    clitest::ArchiveInfo info = clitest::ReadArchiveInfo(dir / "a.zip");
    ASSERT_NE(info.Find("src/text.txt"), nullptr);
    EXPECT_EQ(info.Find("src/text.txt")->data, "edited\n");
    pztest::WriteFile(dir / "src/text.txt", pztest::Text("reproducible bytes ", 400));
    ASSERT_EQ(RunPzip(dir.path(), {"-u", "-r", "a.zip", "src"}, limit).exitCode, 0);
    EXPECT_TRUE(pztest::ReadFile(dir / "a.zip") == before);
}

// --mtime gives every entry its time, earlier or later than the file's, and
// wins over SOURCE_DATE_EPOCH; a value that is not a number of seconds
// stops the run before it writes anything, an empty one counts as unset.
TEST(Reproducible, FixedTimeAndTheValuesOfTheLimit) {
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> environment;
        int exitCode;
        int64_t entryTime;  // -1: the file's own
    };
    const time_t fileTime = EPOCH + 12345;
    const Case cases[] = {
        {{"--mtime", "2024-01-02T03:04:05Z"}, {}, 0, 1704164645},
        {{"--mtime", "2024-01-02"}, {"TZ=Asia/Tokyo"}, 0, 1704153600},
        {{"--mtime", "1600000000"}, {"SOURCE_DATE_EPOCH=1500000000"}, 0, 1600000000},
        {{}, {"SOURCE_DATE_EPOCH="}, 0, -1},
        {{}, {"SOURCE_DATE_EPOCH=17e8"}, 16, 0},
        {{}, {"SOURCE_DATE_EPOCH=-1"}, 16, 0},
        {{}, {"SOURCE_DATE_EPOCH= 1700000000"}, 16, 0},
    };
    for (const Case &c : cases) {
        pztest::TempDir dir;
        pztest::WriteFile(dir / "f.txt", "file\n");
        SetTime(dir / "f.txt", fileTime);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"a.zip", "f.txt"});
        auto run = RunPzip(dir.path(), args, c.environment);
        std::string label = c.environment.empty() ? c.options[1] : c.environment[0];
        ASSERT_EQ(run.exitCode, c.exitCode) << label << ": " << run.err;
        if (c.exitCode != 0) {
            EXPECT_NE(run.err.find("SOURCE_DATE_EPOCH"), std::string::npos) << label;
            EXPECT_FALSE(pztest::FileExists(dir / "a.zip")) << label;
            continue;
        }
        auto layout = clitest::ReadLayout(pztest::ReadFile(dir / "a.zip"));
        ASSERT_EQ(layout.size(), 1u) << label;
        EXPECT_EQ(TimeFieldOf(layout[0].centralExtra), c.entryTime < 0 ? fileTime : c.entryTime) << label;
    }
}

// Every file is read again by -u under --mtime: its entry's time says
// nothing of when the file was read.
TEST(Reproducible, UpdateUnderFixedTimeReadsEveryFile) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "f.txt", "old\n");
    SetTime(dir / "f.txt", EPOCH);
    ASSERT_EQ(RunPzip(dir.path(), {"--mtime", "2030-01-01", "a.zip", "f.txt"}).exitCode, 0);
    pztest::WriteFile(dir / "f.txt", "new\n");
    SetTime(dir / "f.txt", EPOCH + 60);
    ASSERT_EQ(RunPzip(dir.path(), {"--mtime", "2030-01-01", "-u", "a.zip", "f.txt"}).exitCode, 0);
    clitest::ArchiveInfo info = clitest::ReadArchiveInfo(dir / "a.zip");
    ASSERT_EQ(info.entries.size(), 1u);
    EXPECT_EQ(info.entries[0].data, "new\n");
}

}  // namespace
