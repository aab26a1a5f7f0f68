// Shared by the whole-run tests: a temporary working directory that each test
// enters, command records, file times, a small reader of the archive's own
// records (to compare entries byte for byte), and the full check of an
// archive with the independent readers and by extracting it.
#ifndef PZIP_TESTS_ENGINE_PIPELINE_FIXTURE_H
#define PZIP_TESTS_ENGINE_PIPELINE_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <zlib.h>

#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "deflate/deflate.h"
#include "pzip.h"
#include "support/test_support.h"

namespace pipetest {

using pztest::Contains;
using pztest::LocalTime;
using pztest::NEW_TIME;
using pztest::OLD_TIME;
using pztest::Text;

inline void SetFileTime(const std::string &path, time_t when) {
    struct utimbuf times = {when, when};
    ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

inline time_t FileTime(const std::string &path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return 0;
    return status.st_mtime;
}

inline ino_t FileInode(const std::string &path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return 0;
    return status.st_ino;
}

// One entry as the archive's records hold it.
struct RawEntry {
    std::string name;
    uint16_t versionNeeded = 0;
    uint16_t flags = 0;
    uint16_t localFlags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint32_t offset = 0;
    std::string record;  // local header, data and descriptor as on disk
    std::string data;    // inflated (or stored) contents
    bool dataSound = false;  // inflated to the recorded size and CRC
};

struct RawArchive {
    bool parsed = false;
    uint32_t centralStart = 0;
    std::string comment;
    std::vector<RawEntry> entries;
};

inline uint32_t Get16(const std::string &s, size_t at) {
    return static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8);
}
inline uint32_t Get32(const std::string &s, size_t at) { return Get16(s, at) | (Get16(s, at + 2) << 16); }

inline bool InflateRaw(const std::string &in, size_t expected, std::string &out) {
    out.assign(expected, '\0');
    z_stream z = {};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int result = inflate(&z, Z_FINISH);
    bool ok = result == Z_STREAM_END && z.total_out == expected;
    inflateEnd(&z);
    return ok;
}

// Reads the end record, the central directory and every entry's local record;
// this reader is zlib's inflater with the format's own bookkeeping around it.
inline RawArchive ParseArchive(const std::string &bytes) {
    RawArchive archive;
    if (bytes.size() < 22) return archive;
    size_t end = bytes.size() - 22;
    while (true) {
        if (Get32(bytes, end) == 0x06054b50 && end + 22 + Get16(bytes, end + 20) == bytes.size()) break;
        if (end == 0) return archive;
        --end;
    }
    uint32_t count = Get16(bytes, end + 10);
    uint32_t size = Get32(bytes, end + 12);
    archive.centralStart = Get32(bytes, end + 16);
    archive.comment = bytes.substr(end + 22, Get16(bytes, end + 20));
    if (static_cast<size_t>(archive.centralStart) + size != end) return archive;
    size_t at = archive.centralStart;
    for (uint32_t i = 0; i < count; ++i) {
        if (at + 46 > end || Get32(bytes, at) != 0x02014b50) return archive;
        RawEntry entry;
        entry.versionNeeded = static_cast<uint16_t>(Get16(bytes, at + 6));
        entry.flags = static_cast<uint16_t>(Get16(bytes, at + 8));
        entry.method = static_cast<uint16_t>(Get16(bytes, at + 10));
        entry.crc = Get32(bytes, at + 16);
        entry.compressedSize = Get32(bytes, at + 20);
        entry.uncompressedSize = Get32(bytes, at + 24);
        uint32_t nameLength = Get16(bytes, at + 28);
        uint32_t extra = Get16(bytes, at + 30);
        uint32_t comment = Get16(bytes, at + 32);
        entry.offset = Get32(bytes, at + 42);
        entry.name = bytes.substr(at + 46, nameLength);
        at += 46 + nameLength + extra + comment;
        size_t local = entry.offset;
        if (local + 30 > bytes.size() || Get32(bytes, local) != 0x04034b50) return archive;
        entry.localFlags = static_cast<uint16_t>(Get16(bytes, local + 6));
        size_t header = 30 + Get16(bytes, local + 26) + Get16(bytes, local + 28);
        size_t length = header + entry.compressedSize + ((entry.localFlags & 8) ? 16 : 0);
        if (local + length > archive.centralStart) return archive;
        entry.record = bytes.substr(local, length);
        std::string packed = bytes.substr(local + header, entry.compressedSize);
        bool ok = entry.method == 0 ? (entry.data = packed, packed.size() == entry.uncompressedSize)
                                    : (entry.method == 8 && InflateRaw(packed, entry.uncompressedSize, entry.data));
        entry.dataSound =
            ok && crc32(0, reinterpret_cast<const Bytef *>(entry.data.data()), entry.data.size()) == entry.crc;
        archive.entries.push_back(entry);
    }
    archive.parsed = true;
    return archive;
}

inline RawArchive ParseArchiveFile(const std::string &path) { return ParseArchive(pztest::ReadFile(path)); }

inline const RawEntry *FindRaw(const RawArchive &archive, const std::string &name) {
    for (const RawEntry &entry : archive.entries)
        if (entry.name == name) return &entry;
    return nullptr;
}

using Contents = std::vector<std::pair<std::string, std::string>>;

// The archive passes Python's zipfile, 7z and unzip, and holds exactly these
// entries, in this order, with these contents.
inline void ExpectArchive(const std::string &path, const Contents &expected) {
    EXPECT_EQ(pztest::CheckWithPython(path), "") << path;
    EXPECT_EQ(pztest::CheckWith7z(path), "") << path;
    EXPECT_EQ(pztest::CheckWithUnzip(path), "") << path;
    std::vector<pztest::ReadEntry> read = pztest::ReadWithPython(path);
    ASSERT_EQ(read.size(), expected.size()) << path;
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].name, expected[i].first) << "entry " << i;
        EXPECT_TRUE(read[i].data == expected[i].second) << "contents of " << expected[i].first;
    }
}

inline std::vector<std::string> TempFilesIn(const std::string &directory) {
    std::vector<std::string> found;
    for (const auto &item : std::filesystem::directory_iterator(directory)) {
        std::string name = item.path().filename().string();
        if (name.rfind("_Z", 0) == 0) found.push_back(item.path().string());
    }
    return found;
}

// Each test works inside its own temporary directory, the current directory
// for the length of the test, with times taken as UTC.
class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        char *previous = getcwd(nullptr, 0);
        oldDirectory_ = previous ? previous : "/";
        std::free(previous);
        setenv("TZ", "UTC", 1);
        tzset();
        unsetenv("ZIPOPT");
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override {
        // A test that compressed entries itself leaves the run's compressor.
        ReleaseEngine(runState.compressor);
        runState.compressor = nullptr;
        PZIPSetThreads(0);
        PZIPSetMessageHandler(nullptr, nullptr);
        unsetenv("ZIPOPT");
        if (chdir(oldDirectory_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << oldDirectory_;
    }

    // A quiet record for function on the archive zip with these items.
    static ZipCommand Command(int16_t function, const std::string &zip, const std::string &items) {
        ZipCommand command = pztest::MakeRecord(nullptr);
        command.Function = function;
        command.quietFlag = 1;
        keep().push_back(zip);
        command.lpszZIPFile = keep().back().c_str();
        if (!items.empty()) {
            keep().push_back(items);
            command.lpszItemList = keep().back().c_str();
        }
        return command;
    }
    // Texts a record points at live as long as the test program.
    static std::deque<std::string> &keep() {
        static std::deque<std::string> texts;
        return texts;
    }
    static const char *Keep(const std::string &text) {
        keep().push_back(text);
        return keep().back().c_str();
    }

    void Write(const std::string &relative, const std::string &bytes, time_t when) {
        pztest::WriteFile(dir_ / relative, bytes);
        SetFileTime(dir_ / relative, when);
    }

    pztest::TempDir dir_;
    std::string oldDirectory_;
};

}  // namespace pipetest

#endif
