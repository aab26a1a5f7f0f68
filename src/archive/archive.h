// The archive format: record writers, the reader of an existing archive,
// copying entries, the temporary archive and its replacement.
#ifndef PZIP_ARCHIVE_ARCHIVE_H
#define PZIP_ARCHIVE_ARCHIVE_H

#include <cstdint>

#include "run_state.h"

// ---- Writers: 0 or ERR_TEMP_FILE. None of them moves outputOffset. ----
// Little-endian integers of the records.
void PutU16(uint8_t *at, uint16_t value);
void PutU32(uint8_t *at, uint32_t value);
// The zip64 forms are used only where a value does not fit: a local header
// carries the zip64 field when entry->localZip64 is set (its sizes then read
// 0xFFFFFFFF, and its data descriptor has 64-bit sizes); a central header
// when a size or the offset reaches 0xFFFFFFFF; the end records when the
// count passes 65535 or the directory's size or offset reaches 0xFFFFFFFF.
// A zip64 field of the entry's own extra bytes is never written again: the
// writers make the one that fits the values, then the other fields as they
// are. ERR_TOO_BIG when the extra fields would pass 65535 bytes.
int16_t WriteLocalHeader(const ZipEntry *entry, Stream *stream);
int16_t WriteDataDescriptor(const ZipEntry *entry, Stream *stream);
int16_t WriteCentralHeader(const ZipEntry *entry, Stream *stream);
// The same central header laid out at out, for a directory written in large
// pieces: *length is its length, or 0 when it does not fit in room bytes.
// 0 or ERR_TOO_BIG.
int16_t PutCentralHeader(const ZipEntry *entry, uint8_t *out, uint32_t room, uint32_t *length);
int16_t WriteEndRecord(uint64_t entryCount, uint64_t directorySize, uint64_t directoryOffset,
                       uint16_t commentLength, const char *comment, Stream *stream);
// The lengths of what the writers put out for the entry.
uint32_t LocalHeaderLength(const ZipEntry *entry);
uint32_t DescriptorLength(const ZipEntry *entry);
uint32_t CentralHeaderLength(const ZipEntry *entry);
uint32_t EndRecordLength(uint64_t entryCount, uint64_t directorySize, uint64_t directoryOffset,
                         uint16_t commentLength);
// The version needed to extract that a zip64 entry states.
constexpr uint16_t ZIP64_VERSION = 45;
// True when the value must go into a zip64 field.
inline bool NeedsZip64(uint64_t value) { return value >= UINT32_MAX; }

// ---- Extra fields ----
// The values a header gives, the 32-bit ones widened.
struct HeaderSizes {
    uint64_t uncompressed;
    uint64_t compressed;
    uint64_t offset;
};
// Finds the zip64 field among the extra bytes (only in a well-formed
// sequence of tagged fields); its data and their length.
bool FindZip64Field(const uint8_t *extra, uint16_t length, const uint8_t **data,
                    uint16_t *dataLength);
// The length of the extra fields other than zip64 fields.
uint16_t OtherExtraLength(const uint8_t *extra, uint16_t length);
// Replaces the values that read 0xFFFFFFFF by those of the zip64 field, when
// there is one (*present). A local header's field holds both sizes; a
// central one the escaped values in order. 0, or ERR_STRUCTURE when the
// field is too short for them.
int16_t ResolveZip64Values(const uint8_t *extra, uint16_t length, bool local, HeaderSizes *sizes,
                           bool *present);

// ---- Entries ----
// A new zero-filled entry, or null.
ZipEntry *NewZipEntry();
// Releases the entry's buffers under the ownership rule, then the entry. It
// does not unlink it or change entryCount.
void ReleaseZipEntry(ZipEntry *entry);
// Releases the entry's extra fields (a shared block once) and leaves none.
void DropEntryExtras(ZipEntry *entry);
// Gives an entry the run makes its own extra fields in place of any it had;
// unixTime is the modification time in seconds since 1970 UTC. 0 or
// ERR_MEMORY (the entry then has none).
int16_t BuildNewEntryExtras(ZipEntry *entry, int64_t unixTime);
// True when name holds a byte from 0x80 on and is valid UTF-8.
bool NeedsUtf8Flag(const char *name);
// Sets the fields of an entry the run makes that tell how it was made: the
// version made by, the external attributes (st_mode << 16 | DOS byte, as
// GetFileInfo gives them), the UTF-8 flag in both flag words, and the extra
// fields; with -k the DOS form. 0 or ERR_MEMORY.
int16_t DescribeNewEntry(ZipEntry *entry, uint32_t attributes, int64_t unixTime);
// Releases every entry of entryList from its head, lowering entryCount,
// then the entry blocks.
void ReleaseEntryList();

// ---- Entry blocks (entry_blocks.cpp): where the old entries are held ----
// A new zero-filled entry whose record lies in the blocks with byteCount
// bytes of its own behind it (at heldBytes), or null.
ZipEntry *NewHeldEntry(uint32_t byteCount);
// A second piece of count bytes for the entry (its central extra fields and
// comment), or null; ShrinkCentralBytes keeps the first kept bytes of it.
uint8_t *HoldCentralBytes(ZipEntry *entry, uint32_t count);
void ShrinkCentralBytes(ZipEntry *entry, uint32_t kept);
// Releases the blocks: no entry held in them may be used after.
void ReleaseEntryBlocks();

// ---- The archive name ----
// Follows links from *name to the file they point at (the name is replaced
// by its path). 0 when that is a regular file or nothing; ERR_ARGUMENTS for
// anything else (a directory, FIFO, device, socket, or links without end);
// ERR_MEMORY.
int16_t SettleArchiveName(char **name);

// ---- Reading ----
// Reads runState.archiveName into entryList; 0 or an error code
// (ERR_INTERRUPTED when the run is cancelled while it reads).
int16_t ReadArchive();

// ---- Aligned stored entries (align_entry.cpp) ----
// True when data at this offset from the start of the file meets the
// "align" setting (always without one).
bool DataIsAligned(uint64_t dataOffset);
// Pads the local extra block of an entry whose local header starts at
// headerOffset with the alignment field (0xD935), so that its data starts at
// a multiple of the "align" setting; an old alignment field is replaced.
// *aligned tells whether it does (not when the header cannot hold the
// padding, or its block is not made of fields). 0 or ERR_MEMORY.
int16_t AlignLocalData(ZipEntry *entry, uint64_t headerOffset, bool *aligned);

// ---- Copying and replacement ----
int16_t CopyEntry(ZipEntry *entry, Stream *input, Stream *output);
int16_t CopyBytes(Stream *input, Stream *output, uint64_t count);

// Opens the temporary archive in tempDirectory (the current folder when it
// is unset) as runState.outputFile: unnamed where the file system allows it,
// else under a random "_Z" name made exclusively (many tries); readable and
// writable by its owner only. Sets tempName (the name it has, or will take)
// and tempUnnamed. 0, ERR_MEMORY, or ERR_TEMP_FILE with *failedName the last
// name tried (for the message; the caller releases it).
int16_t OpenTempArchive(char **failedName);
// Closes and removes an unfinished temporary archive.
void DiscardTempArchive();
// Puts the complete temporary archive in archiveName's place with the old
// archive's owner (where the process may set it) and mode, or the mode of a
// new file; closes it either way. 0 or a code. On a failure the old archive
// is as it was and no temporary file remains, except when overwriting an
// archive with several links fails part way: the new archive then stays
// under its temporary name and a warning names it.
int16_t PlaceTempArchive();

// Growing in place: the old directory and end record kept before they are
// written over (0 or a code), released, and put back on a failure (which
// also closes outputFile).
int16_t KeepArchiveTail(Stream *archive);
void ReleaseArchiveTail();
void RestoreGrownArchive();

int16_t DeleteMovedFiles();

#endif
