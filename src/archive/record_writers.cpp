// The four record writers: local header, data descriptor, central header and
// end record, laid out byte for byte, every integer little-endian. The fixed
// part is assembled in a small buffer and written at once; the byte strings
// follow, each checked for a short write.
#include <cstring>

#include "archive/archive.h"
#include "platform/file_ops.h"

void PutU16(uint8_t *at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(uint8_t *at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
}

namespace {

void PutSignature(uint8_t *at, uint8_t third, uint8_t fourth) {
    at[0] = 0x50;
    at[1] = 0x4B;
    at[2] = third;
    at[3] = fourth;
}

// A byte string of the record: nothing when its length is 0, else all of it.
bool WriteBytes(const void *bytes, uint16_t length, Stream *stream) {
    if (length == 0) return true;
    return WriteStream(bytes, length, stream) == length;
}

}  // namespace

int16_t WriteLocalHeader(const ZipEntry *entry, Stream *stream) {
    uint8_t header[30];
    PutSignature(header, 0x03, 0x04);
    PutU16(header + 4, entry->versionNeeded);
    PutU16(header + 6, entry->localFlags);
    PutU16(header + 8, entry->method);
    PutU32(header + 10, entry->dosDateTime);  // time, then date
    PutU32(header + 14, entry->crc32);
    PutU32(header + 18, entry->compressedSize);
    PutU32(header + 22, entry->uncompressedSize);
    PutU16(header + 26, entry->nameLength);
    PutU16(header + 28, entry->localExtraLength);
    WriteStream(header, sizeof header, stream);  // errors show at the close
    if (!WriteBytes(entry->storedName, entry->nameLength, stream)) return ERR_TEMP_FILE;
    if (!WriteBytes(entry->localExtra, entry->localExtraLength, stream)) return ERR_TEMP_FILE;
    return 0;
}

int16_t WriteDataDescriptor(const ZipEntry *entry, Stream *stream) {
    uint8_t record[16];
    PutSignature(record, 0x07, 0x08);
    PutU32(record + 4, entry->crc32);
    PutU32(record + 8, entry->compressedSize);
    PutU32(record + 12, entry->uncompressedSize);
    WriteStream(record, sizeof record, stream);
    return 0;
}

int16_t WriteCentralHeader(const ZipEntry *entry, Stream *stream) {
    uint8_t header[46];
    PutSignature(header, 0x01, 0x02);
    PutU16(header + 4, entry->versionMadeBy);
    PutU16(header + 6, entry->versionNeeded);
    PutU16(header + 8, entry->flags);
    PutU16(header + 10, entry->method);
    PutU32(header + 12, entry->dosDateTime);
    PutU32(header + 16, entry->crc32);
    PutU32(header + 20, entry->compressedSize);
    PutU32(header + 24, entry->uncompressedSize);
    PutU16(header + 28, entry->nameLength);
    PutU16(header + 30, entry->centralExtraLength);
    PutU16(header + 32, entry->commentLength);
    PutU16(header + 34, entry->diskStart);
    PutU16(header + 36, entry->internalAttributes);
    PutU32(header + 38, entry->externalAttributes);
    PutU32(header + 42, entry->localOffset);
    WriteStream(header, sizeof header, stream);
    if (!WriteBytes(entry->storedName, entry->nameLength, stream)) return ERR_TEMP_FILE;
    if (!WriteBytes(entry->centralExtra, entry->centralExtraLength, stream)) return ERR_TEMP_FILE;
    if (!WriteBytes(entry->entryComment, entry->commentLength, stream)) return ERR_TEMP_FILE;
    return 0;
}

int16_t WriteEndRecord(uint16_t entryCount, uint32_t directorySize, uint32_t directoryOffset,
                       uint16_t commentLength, const char *comment, Stream *stream) {
    uint8_t record[22];
    PutSignature(record, 0x05, 0x06);
    PutU16(record + 4, 0);  // this disk
    PutU16(record + 6, 0);  // disk of the central directory
    PutU16(record + 8, entryCount);
    PutU16(record + 10, entryCount);
    PutU32(record + 12, directorySize);
    PutU32(record + 16, directoryOffset);
    PutU16(record + 20, commentLength);
    WriteStream(record, sizeof record, stream);
    if (!WriteBytes(comment, commentLength, stream)) return ERR_TEMP_FILE;
    return 0;
}
