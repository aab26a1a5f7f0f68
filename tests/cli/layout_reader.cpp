// Reads where entries lie in an archive's bytes (see layout_reader.h).
#include "layout_reader.h"

namespace clitest {

namespace {

// Little-endian read that checks no bounds, so callers make sure at + 1 lies inside b. The casts
// to uint8_t keep a byte of 0x80 or more from sign-extending into the high bits.
uint32_t U16(const std::string &b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8;
}

uint32_t U32(const std::string &b, size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

}  // namespace

std::vector<EntryLayout> ReadLayout(const std::string &bytes) {
    std::vector<EntryLayout> entries;
    if (bytes.size() < 22) return entries;
    // Searches from the back, since the end record follows all entries and the central directory.
    size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos || end + 22 > bytes.size()) return entries;
    uint32_t count = U16(bytes, end + 10);
    size_t at = U32(bytes, end + 16);
    for (uint32_t n = 0; n < count; ++n) {
        // One bad header drops the entries already read too, so a caller never gets a partial
        // list.
        if (at + 46 > bytes.size() || U32(bytes, at) != 0x02014B50) return {};
        EntryLayout entry;
        entry.method = static_cast<uint16_t>(U16(bytes, at + 10));
        entry.dosTime = U32(bytes, at + 12);
        uint32_t nameLength = U16(bytes, at + 28), extraLength = U16(bytes, at + 30), commentLength = U16(bytes, at + 32);
        entry.headerOffset = U32(bytes, at + 42);
        entry.name = bytes.substr(at + 46, nameLength);
        entry.centralExtra = bytes.substr(at + 46 + nameLength, extraLength);
        size_t local = entry.headerOffset;
        if (local + 30 > bytes.size() || U32(bytes, local) != 0x04034B50) return {};
        // The local header has its own lengths, which can differ from the central ones: at offset
        // 0, name 5 and extra 9 put the data at 44.
        uint32_t localName = U16(bytes, local + 26), localExtra = U16(bytes, local + 28);
        entry.localExtra = bytes.substr(local + 30 + localName, localExtra);
        entry.dataOffset = local + 30 + localName + localExtra;
        entries.push_back(entry);
        at += 46 + nameLength + extraLength + commentLength;
    }
    return entries;
}

std::vector<uint16_t> ExtraTags(const std::string &extra) {
    std::vector<uint16_t> tags;
    // Each step skips the 4-byte tag and size plus the contents; a tail under 4 bytes is ignored.
    for (size_t at = 0; at + 4 <= extra.size(); at += 4 + U16(extra, at + 2))
        tags.push_back(static_cast<uint16_t>(U16(extra, at)));
    return tags;
}

}  // namespace clitest
