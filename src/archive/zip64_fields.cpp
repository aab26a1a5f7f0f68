// The zip64 extended-information extra field (tag 0x0001): finding it among
// an entry's extra fields, taking the 64-bit values it holds for the header
// fields that read 0xFFFFFFFF, and the lengths of the other extra fields,
// which are always carried over as they are.
#include "archive/archive.h"
#include "archive/read_context.h"

namespace {

uint64_t GetU64(const uint8_t *at) {
    return static_cast<uint64_t>(GetU32(at)) | (static_cast<uint64_t>(GetU32(at + 4)) << 32);
}

// True when the extra bytes are a whole sequence of tagged blocks. Bytes
// that are not are kept as one opaque piece and never searched.
bool IsWellFormed(const uint8_t *extra, uint16_t length) {
    uint32_t at = 0;
    while (at + 4 <= length) at += 4u + GetU16(extra + at + 2);
    return at == length;
}

}  // namespace

bool FindZip64Field(const uint8_t *extra, uint16_t length, const uint8_t **data,
                    uint16_t *dataLength) {
    if (!extra || length == 0 || !IsWellFormed(extra, length)) return false;
    for (uint32_t at = 0; at + 4 <= length; at += 4u + GetU16(extra + at + 2)) {
        if (GetU16(extra + at) != ZIP64_TAG) continue;
        *data = extra + at + 4;
        *dataLength = GetU16(extra + at + 2);
        return true;
    }
    return false;
}

uint16_t OtherExtraLength(const uint8_t *extra, uint16_t length) {
    if (!extra || length == 0 || !IsWellFormed(extra, length)) return length;
    uint32_t other = 0;
    for (uint32_t at = 0; at < length; at += 4u + GetU16(extra + at + 2))
        if (GetU16(extra + at) != ZIP64_TAG) other += 4u + GetU16(extra + at + 2);
    return static_cast<uint16_t>(other);
}

int16_t ResolveZip64Values(const uint8_t *extra, uint16_t length, bool local, HeaderSizes *sizes,
                           bool *present) {
    const uint8_t *data = nullptr;
    uint16_t dataLength = 0;
    *present = FindZip64Field(extra, length, &data, &dataLength);
    // Without the field an escape value is taken as it stands: an old
    // archive may hold a size of exactly 0xFFFFFFFF.
    if (!*present) return 0;
    if (local && dataLength >= 16) {
        // A local field holds both sizes, in this order, whatever the header
        // says; only a shorter one is read field by field.
        if (sizes->uncompressed == UINT32_MAX) sizes->uncompressed = GetU64(data);
        if (sizes->compressed == UINT32_MAX) sizes->compressed = GetU64(data + 8);
        return 0;
    }
    uint16_t at = 0;
    uint64_t *fields[] = {&sizes->uncompressed, &sizes->compressed, local ? nullptr : &sizes->offset};
    for (uint64_t *field : fields) {
        if (!field || *field != UINT32_MAX) continue;
        if (at + 8 > dataLength) return ERR_STRUCTURE;
        *field = GetU64(data + at);
        at = static_cast<uint16_t>(at + 8);
    }
    return 0;
}
