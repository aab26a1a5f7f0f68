// The ZIP format's record layout, shared by the readers and the writers:
// every record's signature, its fixed length, and the offset of each field
// from the record's start (its signature's first byte). The readers read a
// record's signature first and the rest into a buffer of its own: such a
// buffer holds a field at FieldInBody(offset). Every integer is
// little-endian.
#ifndef PZIP_ARCHIVE_ZIP_FORMAT_H
#define PZIP_ARCHIVE_ZIP_FORMAT_H

#include <cstdint>

constexpr uint32_t SIGNATURE_LENGTH = 4;
constexpr uint32_t FieldInBody(uint32_t offset) { return offset - SIGNATURE_LENGTH; }

// Signatures as a little-endian 32-bit word reads them ("PK" and two bytes).
constexpr uint32_t LOCAL_SIGNATURE = 0x04034B50;
constexpr uint32_t CENTRAL_SIGNATURE = 0x02014B50;
constexpr uint32_t END_SIGNATURE = 0x06054B50;
constexpr uint32_t DESCRIPTOR_SIGNATURE = 0x08074B50;
constexpr uint32_t ZIP64_END_SIGNATURE = 0x06064B50;
constexpr uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064B50;

// Local file header.
constexpr uint32_t LOCAL_VERSION_NEEDED = 4;
constexpr uint32_t LOCAL_FLAGS = 6;
constexpr uint32_t LOCAL_METHOD = 8;
constexpr uint32_t LOCAL_DOS_TIME = 10;  // time, then date
constexpr uint32_t LOCAL_CRC = 14;
constexpr uint32_t LOCAL_COMPRESSED = 18;
constexpr uint32_t LOCAL_UNCOMPRESSED = 22;
constexpr uint32_t LOCAL_NAME_LENGTH = 26;
constexpr uint32_t LOCAL_EXTRA_LENGTH = 28;
constexpr uint32_t LOCAL_HEADER_LENGTH = 30;

// Data descriptor, with its signature: 32-bit sizes, or 64-bit ones.
constexpr uint32_t DESCRIPTOR_CRC = 4;
constexpr uint32_t DESCRIPTOR_COMPRESSED = 8;
constexpr uint32_t DESCRIPTOR_UNCOMPRESSED = 12;
constexpr uint32_t DESCRIPTOR_UNCOMPRESSED_64 = 16;
constexpr uint32_t DESCRIPTOR_LENGTH = 16;
constexpr uint32_t DESCRIPTOR_64_LENGTH = 24;

// Central directory header.
constexpr uint32_t CENTRAL_MADE_BY = 4;
constexpr uint32_t CENTRAL_VERSION_NEEDED = 6;
constexpr uint32_t CENTRAL_FLAGS = 8;
constexpr uint32_t CENTRAL_METHOD = 10;
constexpr uint32_t CENTRAL_DOS_TIME = 12;
constexpr uint32_t CENTRAL_CRC = 16;
constexpr uint32_t CENTRAL_COMPRESSED = 20;
constexpr uint32_t CENTRAL_UNCOMPRESSED = 24;
constexpr uint32_t CENTRAL_NAME_LENGTH = 28;
constexpr uint32_t CENTRAL_EXTRA_LENGTH = 30;
constexpr uint32_t CENTRAL_COMMENT_LENGTH = 32;
constexpr uint32_t CENTRAL_DISK_START = 34;
constexpr uint32_t CENTRAL_INTERNAL_ATTRIBUTES = 36;
constexpr uint32_t CENTRAL_EXTERNAL_ATTRIBUTES = 38;
constexpr uint32_t CENTRAL_LOCAL_OFFSET = 42;
constexpr uint32_t CENTRAL_HEADER_LENGTH = 46;

// End of central directory record.
constexpr uint32_t END_THIS_DISK = 4;
constexpr uint32_t END_DIRECTORY_DISK = 6;
constexpr uint32_t END_COUNT_HERE = 8;
constexpr uint32_t END_COUNT_TOTAL = 10;
constexpr uint32_t END_DIRECTORY_SIZE = 12;
constexpr uint32_t END_DIRECTORY_OFFSET = 16;
constexpr uint32_t END_COMMENT_LENGTH = 20;
constexpr uint32_t END_RECORD_LENGTH = 22;

// Zip64 end of central directory record, without an extensible data sector.
constexpr uint32_t ZIP64_END_RECORD_SIZE = 4;  // the size of what follows this field
constexpr uint32_t ZIP64_END_MADE_BY = 12;
constexpr uint32_t ZIP64_END_VERSION_NEEDED = 14;
constexpr uint32_t ZIP64_END_THIS_DISK = 16;
constexpr uint32_t ZIP64_END_DIRECTORY_DISK = 20;
constexpr uint32_t ZIP64_END_COUNT_HERE = 24;
constexpr uint32_t ZIP64_END_COUNT_TOTAL = 32;
constexpr uint32_t ZIP64_END_DIRECTORY_SIZE = 40;
constexpr uint32_t ZIP64_END_DIRECTORY_OFFSET = 48;
constexpr uint32_t ZIP64_END_LENGTH = 56;

// Zip64 end of central directory locator.
constexpr uint32_t LOCATOR_END_DISK = 4;  // the disk of the zip64 end record
constexpr uint32_t LOCATOR_END_OFFSET = 8;
constexpr uint32_t LOCATOR_DISKS = 16;    // disks in all
constexpr uint32_t ZIP64_LOCATOR_LENGTH = 20;

// An extra field: tag, length of its data, data. The zip64 field of a local
// header holds both sizes, uncompressed first.
constexpr uint32_t EXTRA_FIELD_HEADER_LENGTH = 4;
constexpr uint16_t ZIP64_TAG = 0x0001;
constexpr uint32_t LOCAL_ZIP64_LENGTH = EXTRA_FIELD_HEADER_LENGTH + 16;

#endif
