// How an archive's entries lie in its file, read from its bytes: where each
// entry's data starts and what its extra fields hold, for the tests of
// aligned and field-free entries. Archives without zip64 records only.
#ifndef PZIP_TESTS_CLI_LAYOUT_READER_H
#define PZIP_TESTS_CLI_LAYOUT_READER_H

#include <cstdint>
#include <string>
#include <vector>

namespace clitest {

struct EntryLayout {
    std::string name;
    uint16_t method;
    uint32_t dosTime;           // date in the high half
    uint64_t headerOffset;      // of the local header
    uint64_t dataOffset;        // of the data, past the local header
    std::string localExtra;
    std::string centralExtra;
};

// The entries in central-directory order; empty when the bytes do not hold
// an end record.
std::vector<EntryLayout> ReadLayout(const std::string &bytes);

// The tags of a block of extra fields, in order.
std::vector<uint16_t> ExtraTags(const std::string &extra);

}  // namespace clitest

#endif
