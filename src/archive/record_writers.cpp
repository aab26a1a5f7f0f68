// The record writers: local header, data descriptor, central header and the
// end records, laid out byte for byte, every integer little-endian. The fixed
// part is assembled in a small buffer and written at once; the byte strings
// follow, each checked for a short write. The zip64 forms appear only where
// a value does not fit its field, so that below every limit the records are
// the plain ones.
#include <cstring>

#include "archive/archive.h"
#include "archive/read_context.h"
#include "archive/zip_format.h"
#include "platform/file_ops.h"

void PutU16(uint8_t *at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(uint8_t *at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
}

namespace {

constexpr uint32_t ESCAPE32 = 0xFFFFFFFF;
constexpr uint16_t ESCAPE16 = 0xFFFF;

void PutU64(uint8_t *at, uint64_t value) {
    PutU32(at, static_cast<uint32_t>(value));
    PutU32(at + 4, static_cast<uint32_t>(value >> 32));
}

// A 32-bit field, or its escape when the value goes into a zip64 field.
uint32_t Field32(uint64_t value) { return NeedsZip64(value) ? ESCAPE32 : static_cast<uint32_t>(value); }

// A byte string of the record: nothing when its length is 0, else all of it.
bool WriteBytes(const void *bytes, uint16_t length, Stream *stream) {
    if (length == 0) return true;
    return WriteStream(bytes, length, stream) == length;
}

// The entry's own extra fields without any zip64 field among them; bytes
// that are not a sequence of tagged fields go out as they are.
bool WriteOtherExtra(const uint8_t *extra, uint16_t length, Stream *stream) {
    if (OtherExtraLength(extra, length) == length) return WriteBytes(extra, length, stream);
    for (uint32_t at = 0; at < length;) {
        uint16_t blockLength = static_cast<uint16_t>(4u + GetU16(extra + at + 2));
        if (GetU16(extra + at) != ZIP64_TAG && !WriteBytes(extra + at, blockLength, stream))
            return false;
        at += blockLength;
    }
    return true;
}

// The zip64 field of a central header: the values that do not fit, in the
// order of the format. Its length, 0 when none is needed.
uint16_t BuildCentralZip64(const ZipEntry *entry, uint8_t *field) {
    uint16_t at = 4;
    const uint64_t values[] = {entry->uncompressedSize, entry->compressedSize, entry->localOffset};
    for (uint64_t value : values) {
        if (!NeedsZip64(value)) continue;
        PutU64(field + at, value);
        at = static_cast<uint16_t>(at + 8);
    }
    if (at == 4) return 0;
    PutU16(field, ZIP64_TAG);
    PutU16(field + 2, static_cast<uint16_t>(at - 4));
    return at;
}

bool NeedsZip64End(uint64_t entryCount, uint64_t directorySize, uint64_t directoryOffset) {
    return entryCount > ESCAPE16 || NeedsZip64(directorySize) || NeedsZip64(directoryOffset);
}

}  // namespace

uint32_t LocalHeaderLength(const ZipEntry *entry) {
    return LOCAL_HEADER_LENGTH + entry->nameLength + (entry->localZip64 ? LOCAL_ZIP64_LENGTH : 0) +
           OtherExtraLength(entry->localExtra, entry->localExtraLength);
}

uint32_t DescriptorLength(const ZipEntry *entry) {
    return entry->localZip64 ? DESCRIPTOR_64_LENGTH : DESCRIPTOR_LENGTH;
}

uint32_t CentralHeaderLength(const ZipEntry *entry) {
    uint8_t field[28];
    return CENTRAL_HEADER_LENGTH + entry->nameLength + BuildCentralZip64(entry, field) +
           OtherExtraLength(entry->centralExtra, entry->centralExtraLength) + entry->commentLength;
}

uint32_t EndRecordLength(uint64_t entryCount, uint64_t directorySize, uint64_t directoryOffset,
                         uint16_t commentLength) {
    uint32_t zip64 = NeedsZip64End(entryCount, directorySize, directoryOffset)
                         ? ZIP64_END_LENGTH + ZIP64_LOCATOR_LENGTH
                         : 0;
    return zip64 + END_RECORD_LENGTH + commentLength;
}

int16_t WriteLocalHeader(const ZipEntry *entry, Stream *stream) {
    uint32_t otherExtra = OtherExtraLength(entry->localExtra, entry->localExtraLength);
    uint32_t extraLength = otherExtra + (entry->localZip64 ? LOCAL_ZIP64_LENGTH : 0);
    if (extraLength > 0xFFFF) return ERR_TOO_BIG;
    uint8_t header[LOCAL_HEADER_LENGTH + LOCAL_ZIP64_LENGTH];
    PutU32(header, LOCAL_SIGNATURE);
    PutU16(header + LOCAL_VERSION_NEEDED, entry->versionNeeded);
    PutU16(header + LOCAL_FLAGS, entry->localFlags);
    PutU16(header + LOCAL_METHOD, entry->method);
    PutU32(header + LOCAL_DOS_TIME, entry->dosDateTime);
    PutU32(header + LOCAL_CRC, entry->crc32);
    PutU32(header + LOCAL_COMPRESSED, entry->localZip64 ? ESCAPE32 : static_cast<uint32_t>(entry->compressedSize));
    PutU32(header + LOCAL_UNCOMPRESSED,
           entry->localZip64 ? ESCAPE32 : static_cast<uint32_t>(entry->uncompressedSize));
    PutU16(header + LOCAL_NAME_LENGTH, entry->nameLength);
    PutU16(header + LOCAL_EXTRA_LENGTH, static_cast<uint16_t>(extraLength));
    WriteStream(header, LOCAL_HEADER_LENGTH, stream);  // errors show at the close
    if (!WriteBytes(entry->storedName, entry->nameLength, stream)) return ERR_TEMP_FILE;
    if (entry->localZip64) {
        // The field goes first, ahead of the entry's other extra fields.
        uint8_t *field = header + LOCAL_HEADER_LENGTH;
        PutU16(field, ZIP64_TAG);
        PutU16(field + 2, LOCAL_ZIP64_LENGTH - EXTRA_FIELD_HEADER_LENGTH);
        PutU64(field + EXTRA_FIELD_HEADER_LENGTH, entry->uncompressedSize);
        PutU64(field + EXTRA_FIELD_HEADER_LENGTH + 8, entry->compressedSize);
        if (WriteStream(field, LOCAL_ZIP64_LENGTH, stream) != LOCAL_ZIP64_LENGTH) return ERR_TEMP_FILE;
    }
    if (!WriteOtherExtra(entry->localExtra, entry->localExtraLength, stream)) return ERR_TEMP_FILE;
    return 0;
}

int16_t WriteDataDescriptor(const ZipEntry *entry, Stream *stream) {
    uint8_t record[DESCRIPTOR_64_LENGTH];
    PutU32(record, DESCRIPTOR_SIGNATURE);
    PutU32(record + DESCRIPTOR_CRC, entry->crc32);
    if (entry->localZip64) {
        PutU64(record + DESCRIPTOR_COMPRESSED, entry->compressedSize);
        PutU64(record + DESCRIPTOR_UNCOMPRESSED_64, entry->uncompressedSize);
    } else {
        PutU32(record + DESCRIPTOR_COMPRESSED, static_cast<uint32_t>(entry->compressedSize));
        PutU32(record + DESCRIPTOR_UNCOMPRESSED, static_cast<uint32_t>(entry->uncompressedSize));
    }
    WriteStream(record, DescriptorLength(entry), stream);
    return 0;
}

namespace {

// The fixed part of the entry's central header, and its zip64 field (of
// *zip64Length bytes, 0 for none); *otherLength is the length of its other
// extra fields. 0, or ERR_TOO_BIG when the extra fields would pass 65535
// bytes.
int16_t BuildCentralFixed(const ZipEntry *entry, uint8_t *header, uint8_t *zip64, uint16_t *zip64Length,
                          uint16_t *otherLength) {
    *zip64Length = BuildCentralZip64(entry, zip64);
    *otherLength = OtherExtraLength(entry->centralExtra, entry->centralExtraLength);
    uint32_t extraLength = *zip64Length + *otherLength;
    if (extraLength > 0xFFFF) return ERR_TOO_BIG;
    uint16_t needed = entry->versionNeeded;
    if (*zip64Length != 0 && needed < ZIP64_VERSION) needed = ZIP64_VERSION;
    // The software that wrote a zip64 field supports version 4.5, and "made
    // by" says so (its host byte kept); every other entry keeps its version,
    // byte for byte.
    uint16_t madeBy = entry->versionMadeBy;
    bool zip64Entry = *zip64Length != 0 || (entry->localZip64 && (needed & 0xFF) >= ZIP64_VERSION);
    if (zip64Entry && (madeBy & 0xFF) < ZIP64_VERSION) madeBy = static_cast<uint16_t>((madeBy & 0xFF00) | ZIP64_VERSION);
    PutU32(header, CENTRAL_SIGNATURE);
    PutU16(header + CENTRAL_MADE_BY, madeBy);
    PutU16(header + CENTRAL_VERSION_NEEDED, needed);
    PutU16(header + CENTRAL_FLAGS, entry->flags);
    PutU16(header + CENTRAL_METHOD, entry->method);
    PutU32(header + CENTRAL_DOS_TIME, entry->dosDateTime);
    PutU32(header + CENTRAL_CRC, entry->crc32);
    PutU32(header + CENTRAL_COMPRESSED, Field32(entry->compressedSize));
    PutU32(header + CENTRAL_UNCOMPRESSED, Field32(entry->uncompressedSize));
    PutU16(header + CENTRAL_NAME_LENGTH, entry->nameLength);
    PutU16(header + CENTRAL_EXTRA_LENGTH, static_cast<uint16_t>(extraLength));
    PutU16(header + CENTRAL_COMMENT_LENGTH, entry->commentLength);
    PutU16(header + CENTRAL_DISK_START, entry->diskStart);
    PutU16(header + CENTRAL_INTERNAL_ATTRIBUTES, entry->internalAttributes);
    PutU32(header + CENTRAL_EXTERNAL_ATTRIBUTES, entry->externalAttributes);
    PutU32(header + CENTRAL_LOCAL_OFFSET, Field32(entry->localOffset));
    return 0;
}

}  // namespace

int16_t WriteCentralHeader(const ZipEntry *entry, Stream *stream) {
    uint8_t header[CENTRAL_HEADER_LENGTH];
    uint8_t zip64[28];
    uint16_t zip64Length = 0;
    uint16_t otherLength = 0;
    int16_t built = BuildCentralFixed(entry, header, zip64, &zip64Length, &otherLength);
    if (built != 0) return built;
    WriteStream(header, sizeof header, stream);
    if (!WriteBytes(entry->storedName, entry->nameLength, stream)) return ERR_TEMP_FILE;
    if (!WriteBytes(zip64, zip64Length, stream)) return ERR_TEMP_FILE;
    if (!WriteOtherExtra(entry->centralExtra, entry->centralExtraLength, stream)) return ERR_TEMP_FILE;
    if (!WriteBytes(entry->entryComment, entry->commentLength, stream)) return ERR_TEMP_FILE;
    return 0;
}

int16_t PutCentralHeader(const ZipEntry *entry, uint8_t *out, uint32_t room, uint32_t *length) {
    uint8_t zip64[28];
    uint16_t zip64Length = 0;
    uint16_t otherLength = 0;
    *length = 0;
    if (room < CENTRAL_HEADER_LENGTH) return 0;
    int16_t built = BuildCentralFixed(entry, out, zip64, &zip64Length, &otherLength);
    if (built != 0) return built;
    uint32_t total = CENTRAL_HEADER_LENGTH + entry->nameLength + zip64Length + otherLength + entry->commentLength;
    if (total > room) return 0;
    uint8_t *at = out + CENTRAL_HEADER_LENGTH;
    if (entry->nameLength != 0) std::memcpy(at, entry->storedName, entry->nameLength);
    at += entry->nameLength;
    if (zip64Length != 0) std::memcpy(at, zip64, zip64Length);
    at += zip64Length;
    const uint8_t *extra = entry->centralExtra;
    uint16_t extraLength = entry->centralExtraLength;
    if (otherLength == extraLength) {
        if (extraLength != 0) std::memcpy(at, extra, extraLength);
        at += extraLength;
    } else {
        // As WriteOtherExtra: the fields but the zip64 ones, in order.
        for (uint32_t from = 0; from < extraLength;) {
            uint16_t blockLength = static_cast<uint16_t>(4u + GetU16(extra + from + 2));
            if (GetU16(extra + from) != ZIP64_TAG) {
                std::memcpy(at, extra + from, blockLength);
                at += blockLength;
            }
            from += blockLength;
        }
    }
    if (entry->commentLength != 0) std::memcpy(at, entry->entryComment, entry->commentLength);
    *length = total;
    return 0;
}

int16_t WriteEndRecord(uint64_t entryCount, uint64_t directorySize, uint64_t directoryOffset,
                       uint16_t commentLength, const char *comment, Stream *stream) {
    if (NeedsZip64End(entryCount, directorySize, directoryOffset)) {
        // The zip64 end record follows the directory at once; the locator
        // tells where it starts.
        uint8_t record[ZIP64_END_LENGTH + ZIP64_LOCATOR_LENGTH];
        PutU32(record, ZIP64_END_SIGNATURE);
        PutU64(record + ZIP64_END_RECORD_SIZE, ZIP64_END_LENGTH - ZIP64_END_MADE_BY);
        PutU16(record + ZIP64_END_MADE_BY, ZIP64_VERSION);
        PutU16(record + ZIP64_END_VERSION_NEEDED, ZIP64_VERSION);
        PutU32(record + ZIP64_END_THIS_DISK, 0);
        PutU32(record + ZIP64_END_DIRECTORY_DISK, 0);
        PutU64(record + ZIP64_END_COUNT_HERE, entryCount);
        PutU64(record + ZIP64_END_COUNT_TOTAL, entryCount);
        PutU64(record + ZIP64_END_DIRECTORY_SIZE, directorySize);
        PutU64(record + ZIP64_END_DIRECTORY_OFFSET, directoryOffset);
        uint8_t *locator = record + ZIP64_END_LENGTH;
        PutU32(locator, ZIP64_LOCATOR_SIGNATURE);
        PutU32(locator + LOCATOR_END_DISK, 0);
        PutU64(locator + LOCATOR_END_OFFSET, directoryOffset + directorySize);
        PutU32(locator + LOCATOR_DISKS, 1);
        if (WriteStream(record, sizeof record, stream) != sizeof record) return ERR_TEMP_FILE;
    }
    uint16_t count = entryCount > ESCAPE16 ? ESCAPE16 : static_cast<uint16_t>(entryCount);
    uint8_t record[END_RECORD_LENGTH];
    PutU32(record, END_SIGNATURE);
    PutU16(record + END_THIS_DISK, 0);
    PutU16(record + END_DIRECTORY_DISK, 0);
    PutU16(record + END_COUNT_HERE, count);
    PutU16(record + END_COUNT_TOTAL, count);
    PutU32(record + END_DIRECTORY_SIZE, Field32(directorySize));
    PutU32(record + END_DIRECTORY_OFFSET, Field32(directoryOffset));
    PutU16(record + END_COMMENT_LENGTH, commentLength);
    WriteStream(record, sizeof record, stream);
    if (!WriteBytes(comment, commentLength, stream)) return ERR_TEMP_FILE;
    return 0;
}
