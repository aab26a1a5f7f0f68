// Helpers of the archive tests: a small builder of ZIP bytes that tests then
// damage on purpose, reading an archive into the run state, rebuilding an
// archive from the entries read (as an update run would), and checking the
// warnings the reader shows.
#ifndef PZIP_TESTS_ARCHIVE_FIXTURES_H
#define PZIP_TESTS_ARCHIVE_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

#include "run_state.h"
#include "support/test_support.h"

namespace ziptest {

uint32_t Crc32(const std::string &data);
// A deflate stream of one stored block: valid method-8 data for any reader.
std::string StoredBlockDeflate(const std::string &data);

struct FixtureEntry {
    std::string name;
    std::string data;            // the uncompressed data
    uint16_t method = 0;         // 0 stored, 8 one stored deflate block
    bool descriptor = false;     // flag bit 3 and a data descriptor
    bool zeroLocalSizes = false; // with descriptor: CRC and sizes 0 locally
    std::string localExtra;
    std::string centralExtra;
    std::string comment;
    uint16_t madeBy = 20;
    uint16_t flags = 0;          // more flag bits, both headers
    uint32_t externalAttributes = 0x20;
    uint32_t dosDateTime = 0x28210000;
};

struct Layout {
    std::vector<size_t> local;    // offset of each local header
    std::vector<size_t> central;  // offset of each central header
    size_t end = 0;               // offset of the end record
};

// A well-formed archive. The preamble's bytes come first and count in the
// offsets unless offsetsFromData is set (a self-extractor made that way).
std::string BuildZip(const std::vector<FixtureEntry> &entries, const std::string &comment = "",
                     Layout *layout = nullptr, const std::string &preamble = "",
                     bool offsetsFromData = false);

void PutU16(std::string &bytes, size_t at, uint16_t value);
void PutU32(std::string &bytes, size_t at, uint32_t value);
uint16_t GetU16(const std::string &bytes, size_t at);
uint32_t GetU32(const std::string &bytes, size_t at);

// Resets what the reader fills and the settings it reads; releases what an
// earlier read left.
void ResetReader(const std::string &archiveName, int16_t fixLevel = 0, int16_t verbosity = 0);
void ReleaseReader();

// Whether Warn reaches the message handler in this build (it is a silent
// placeholder until the error routines are linked in).
bool WarningsAreLive();
std::string WarningText(const std::string &first, const std::string &second);

// Runs ReadArchive on the file with messages on and keeps what it showed.
struct ReadOutcome {
    int16_t code;
    std::vector<std::string> messages;
};
ReadOutcome ReadArchiveFile(const std::string &path, int16_t fixLevel = 0,
                            int16_t verbosity = 0);

// The entries' stored names, in list order.
std::vector<std::string> EntryNames();

// Writes a new archive from entryList the way an update run does: every
// entry copied with CopyEntry, then the directory and the end record. The
// preamble is carried over outside the repair modes. 0 or the first code.
int16_t RebuildArchive(const std::string &from, const std::string &to);

// Runs a short Python program with the arguments given; "" on success.
std::string RunPython(const std::string &program, const std::vector<std::string> &arguments);

}  // namespace ziptest

// Expects the warning among the messages, when warnings reach the handler.
#define EXPECT_WARNING(outcome, first, second)                                              \
    do {                                                                                    \
        if (ziptest::WarningsAreLive()) {                                                   \
            std::string wanted__ = ziptest::WarningText(first, second);                     \
            bool found__ = false;                                                           \
            for (const auto &m__ : (outcome).messages) found__ = found__ || m__ == wanted__; \
            EXPECT_TRUE(found__) << "missing warning: " << wanted__;                        \
        }                                                                                   \
    } while (0)

#define EXPECT_NO_WARNINGS(outcome)                                                      \
    do {                                                                                 \
        if (ziptest::WarningsAreLive()) {                                                \
            EXPECT_TRUE((outcome).messages.empty()) << "first: " << (outcome).messages[0]; \
        }                                                                                \
    } while (0)

#endif
