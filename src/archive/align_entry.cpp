// Aligned stored entries: the data of a stored entry starts at a multiple of
// the "align" setting from the start of the file, as memory-mapped assets and
// Android packages want. The local header's extra field is padded with the
// alignment field Android's tools write (tag 0xD935: the alignment as two
// bytes, then zero bytes), after the entry's other fields; the central
// header carries no such field. A field left from an earlier alignment is
// taken out first, so that aligning again never piles fields up.
#include <cstring>

#include "archive/archive.h"
#include "archive/read_context.h"
#include "platform/memory.h"

namespace {

constexpr uint16_t TAG_ALIGNMENT = 0xD935;
constexpr uint32_t ALIGNMENT_FIELD_LEAST = 6;  // tag, length, the alignment

bool IsWellFormedExtra(const uint8_t *extra, uint16_t length) {
    uint32_t at = 0;
    while (at + 4 <= length) at += 4u + GetU16(extra + at + 2);
    return at == length;
}

// The bytes of a well-formed block without its alignment fields, into out;
// their length.
uint16_t CopyWithoutAlignment(const uint8_t *extra, uint16_t length, uint8_t *out) {
    uint32_t kept = 0;
    for (uint32_t at = 0; at < length;) {
        uint32_t size = 4u + GetU16(extra + at + 2);
        if (GetU16(extra + at) != TAG_ALIGNMENT) {
            std::memcpy(out + kept, extra + at, size);
            kept += size;
        }
        at += size;
    }
    return static_cast<uint16_t>(kept);
}

// Takes the local extra block over as its own buffer (no longer shared with
// the central one), holding bytes of length; the old block is released
// unless the central header keeps it. A block of length 0 is released: a
// length of 0 owns nothing.
void ReplaceLocalExtra(ZipEntry *entry, uint8_t *bytes, uint16_t length) {
    bool shared = entry->localExtraLength != 0 && entry->localExtra == entry->centralExtra;
    if (entry->localExtraLength != 0 && !shared && entry->localExtra != bytes) ReleaseEntryBuffer(entry, entry->localExtra);
    if (length == 0) {
        FreeMemory(bytes);
        bytes = nullptr;
    }
    entry->localExtra = bytes;
    entry->localExtraLength = length;
}

}  // namespace

bool DataIsAligned(uint64_t dataOffset) {
    uint32_t alignment = runState.settings.alignment;
    return alignment < 2 || dataOffset % alignment == 0;
}

int16_t AlignLocalData(ZipEntry *entry, uint64_t headerOffset, bool *aligned) {
    *aligned = false;
    uint32_t alignment = runState.settings.alignment;
    if (alignment < 2) return 0;
    uint16_t oldLength = entry->localExtraLength;
    if (oldLength != 0 && !IsWellFormedExtra(entry->localExtra, oldLength)) return 0;

    // Room for the other fields and the largest alignment field; what the
    // header cannot hold is left unaligned.
    uint8_t *bytes = static_cast<uint8_t *>(AllocZeroed(static_cast<size_t>(oldLength) + ALIGNMENT_FIELD_LEAST + alignment));
    if (!bytes) return ERR_MEMORY;
    uint16_t kept = oldLength != 0 ? CopyWithoutAlignment(entry->localExtra, oldLength, bytes) : 0;
    // The header's length without an alignment field: the old block's
    // length stands for the kept one until the block is replaced.
    uint16_t saved = entry->localExtraLength;
    uint8_t *savedBlock = entry->localExtra;
    entry->localExtra = bytes;
    entry->localExtraLength = kept;
    uint64_t dataOffset = headerOffset + LocalHeaderLength(entry);
    entry->localExtra = savedBlock;
    entry->localExtraLength = saved;
    uint32_t missing = static_cast<uint32_t>((alignment - dataOffset % alignment) % alignment);
    uint32_t field = missing;
    while (field != 0 && field < ALIGNMENT_FIELD_LEAST) field += alignment;
    uint32_t zip64Length = entry->localZip64 ? LOCAL_ZIP64_LENGTH : 0;
    if (kept + zip64Length + field > 0xFFFF) {
        FreeMemory(bytes);  // the header cannot hold the padding: left as it was
        return 0;
    }
    if (field != 0) {
        uint8_t *at = bytes + kept;
        PutU16(at, TAG_ALIGNMENT);
        PutU16(at + 2, static_cast<uint16_t>(field - 4));
        // 65536 does not fit the two bytes: 0 stands for it.
        PutU16(at + 4, static_cast<uint16_t>(alignment & 0xFFFF));
    }
    ReplaceLocalExtra(entry, bytes, static_cast<uint16_t>(kept + field));
    *aligned = true;
    return 0;
}
