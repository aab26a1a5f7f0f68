// One entry read from the standard input and shared out over the threads:
// pzip takes the pipe in whole 32 KB pieces, so its deflated data is byte
// for byte that of the same bytes read from a file by a run on one thread.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/test_support.h"

namespace {

uint32_t Le32(const std::string &b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
           static_cast<uint8_t>(b[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// The deflated data of an archive's only entry, found through its central header.
std::string OnlyEntryData(const std::string &archive) {
    size_t central = archive.rfind(std::string("PK\x01\x02", 4));
    if (central == std::string::npos) return "";
    uint32_t size = Le32(archive, central + 20);
    uint32_t local = Le32(archive, central + 42);
    size_t nameLength = static_cast<uint8_t>(archive[local + 26]) | static_cast<uint8_t>(archive[local + 27]) << 8;
    size_t extraLength = static_cast<uint8_t>(archive[local + 28]) | static_cast<uint8_t>(archive[local + 29]) << 8;
    return archive.substr(local + 30 + nameLength + extraLength, size);
}

std::string Pzip() { return std::string(PZIP_BINARY_DIR) + "/pzip"; }

TEST(OneEntry, StandardInputOnEveryThreadGivesTheBytesOfAFileOnOne) {
    pztest::TempDir dir;
    std::string bytes;
    for (int n = 0; bytes.size() < (5u << 20); ++n)
        bytes += n % 4 == 3 ? pztest::RandomBytes(30000 + 101 * n, n) : pztest::Text("piped " + std::to_string(n), 700 + n);
    pztest::WriteFile(dir / "data.bin", bytes);
    std::string serialZip = dir / "serial.zip";
    std::string command = Pzip() + " -q --threads 1 " + serialZip + " " + (dir / "data.bin");
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string serial = OnlyEntryData(pztest::ReadFile(serialZip));
    ASSERT_FALSE(serial.empty());
    for (const char *threads : {"2", "16"}) {
        std::string piped = dir / (std::string("piped") + threads + ".zip");
        pztest::PipedPzip run = pztest::StartPzipOnPipe({"-q", "--threads", threads, piped, "-"}, bytes);
        // The end of the input: pzip finishes the entry.
        close(run.input);
        int status = 0;
        waitpid(run.pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << threads << " threads";
        EXPECT_EQ(pztest::CheckWithPython(piped), "") << threads << " threads";
        EXPECT_TRUE(OnlyEntryData(pztest::ReadFile(piped)) == serial) << threads << " threads";
    }
}

}  // namespace
