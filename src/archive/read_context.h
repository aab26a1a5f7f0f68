// Working state of one ReadArchive call, shared by the scan of the local
// entries and the check of the central directory.
#ifndef PZIP_ARCHIVE_READ_CONTEXT_H
#define PZIP_ARCHIVE_READ_CONTEXT_H

#include <cstdint>

#include "archive/zip_format.h"
#include "run_state.h"

struct Stream;

enum SignatureKind : int16_t {
    SIG_NONE = 0,        // nothing could be read
    SIG_LOCAL,
    SIG_CENTRAL,
    SIG_END,
    SIG_DESCRIPTOR,
    SIG_END64,           // the zip64 end of central directory record
    SIG_LOCATOR,         // its locator
    SIG_OTHER
};

struct ReadContext {
    Stream *stream;
    // File offset of the record about to be read.
    uint64_t position;
    uint64_t fileLength;      // the archive's length
    // What the directory's offsets count from: the start of the file, or
    // the first record (a preamble added in front of an archive written
    // without it); told by the first offset read (OffsetIsAt).
    uint64_t offsetBase;
    bool baseKnown;
    uint8_t header[FieldInBody(CENTRAL_HEADER_LENGTH)];
    SignatureKind signature;  // the last signature read
};

// Little-endian integers of the records; inline, as the reading of a large
// directory calls them a dozen times an entry.
inline uint16_t GetU16(const uint8_t *at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }
inline uint32_t GetU32(const uint8_t *at) {
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}
SignatureKind ClassifySignature(const uint8_t *bytes);
// ERR_READ when the stream is in its error state, else ERR_UNEXPECTED_EOF.
int16_t ReadFailureCode(Stream *stream);
// Reads byte by byte up to the first signature of either kind, counting the
// bytes passed in the position counter; that signature is left to dispatch
// on (SIG_NONE at the end of the file). 0, a read failure code, or
// ERR_INTERRUPTED when the run is cancelled (heard a block at a time).
int16_t ScanToSignature(ReadContext *context, SignatureKind wanted, SignatureKind alsoWanted);
// True when length bytes from at lie within a file of fileLength bytes
// (never wrapping, whatever the values).
bool FitsWithin(uint64_t at, uint64_t length, uint64_t fileLength);
// Whether an offset the directory states is where the record really is.
// The first one asked about tells what the offsets count from: the file's
// start, or the first record of an archive that got a preamble put in
// front without its offsets being moved (readers take both).
bool OffsetIsAt(ReadContext *context, uint64_t stated, uint64_t actual);
// False when the entry's final sizes cannot be true of any data: a size of
// 2^63 or more, stored data whose two sizes differ, deflated data that
// would expand past what deflate can give.
bool SizesCanBeTrue(const ZipEntry *entry);
// The offset of the first entry as the end record at the end of the file
// tells it (the readers' way: the directory right in front of that record,
// the first entry where its first record says); *found is false when the
// end tells nothing sound. 0, ERR_MEMORY or ERR_READ.
int16_t FindStartFromEnd(Stream *stream, uint64_t fileLength, uint64_t *start, bool *found);
// Warn with a printf-style first text, the detail after it.
void WarnFormatted(const char *detail, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Sections of the reading: the scan of the local entries (normal and repair
// modes), the central directory with the end record (normal mode only), the
// attributes a repair takes from what is left of it, and the verbose checks
// of one entry.
int16_t ReadLocalEntries(ReadContext *context);
int16_t ReadCentralDirectory(ReadContext *context);
// Repair modes, after the scan: entries take the attributes of the central
// records that follow the last of them and name them in order at their
// offsets. 0, ERR_MEMORY, ERR_READ or ERR_INTERRUPTED; a record cut short
// or another's only ends the search.
int16_t TakeCentralAttributes(ReadContext *context);
void CheckEntryVerbose(const ZipEntry *entry);

#endif
