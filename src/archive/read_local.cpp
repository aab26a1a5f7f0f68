// The scan of the local entries, front to back: one ZipEntry per local
// header. In normal mode the local fields are kept in the entry for the
// comparison with its central header; in the repair modes the entry is
// rebuilt from the local header alone, and an entry that the file cannot hold
// whole is left out, ending the scan, so that a repaired archive never
// carries a broken copy.
#include <cstdio>
#include <cstring>

#include "archive/archive.h"
#include "archive/read_context.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "select/select.h"

namespace {

const uint16_t DESCRIPTOR_FLAG = 0x0008;

// Searches from the current position for a data descriptor signature (a
// block at a time, as the data may be gigabytes); on success the file stands
// just behind the record (length bytes), which is in found. The position
// counter is left as it was. 1 found, 0 not found, or an error code
// (negated).
int16_t SearchDescriptor(ReadContext *context, uint8_t *found, uint32_t length) {
    uint64_t position = context->position;
    int16_t code = ScanToSignature(context, SIG_DESCRIPTOR, SIG_DESCRIPTOR);
    context->position = position;
    if (code != 0) return static_cast<int16_t>(-code);
    if (context->signature != SIG_DESCRIPTOR) return 0;
    std::memcpy(found, context->header, 4);
    if (ReadStream(found + 4, length - 4, context->stream) != length - 4)
        return StreamHasError(context->stream) ? -ERR_READ : 0;
    return 1;
}

// Fix harder: the entry's data ends at the next local or central header
// signature, or at the end of the file. Leaves that signature to dispatch on.
int16_t FindEntryEnd(ReadContext *context) {
    return ScanToSignature(context, SIG_LOCAL, SIG_CENTRAL);
}

// Reads the next four bytes as a signature. In the repair modes a failure
// only ends the scan.
int16_t ReadNextSignature(ReadContext *context) {
    if (ReadStream(context->header, SIGNATURE_LENGTH, context->stream) != SIGNATURE_LENGTH) {
        context->signature = SIG_NONE;
        return runState.fixLevel >= 1 ? 0 : ReadFailureCode(context->stream);
    }
    context->signature = ClassifySignature(context->header);
    return 0;
}

void FillFromLocalHeader(ZipEntry *entry, const uint8_t *body) {
    entry->versionNeeded = GetU16(body + FieldInBody(LOCAL_VERSION_NEEDED));
    entry->localFlags = GetU16(body + FieldInBody(LOCAL_FLAGS));
    entry->method = GetU16(body + FieldInBody(LOCAL_METHOD));
    entry->dosDateTime = GetU32(body + FieldInBody(LOCAL_DOS_TIME));
    entry->crc32 = GetU32(body + FieldInBody(LOCAL_CRC));
    entry->compressedSize = GetU32(body + FieldInBody(LOCAL_COMPRESSED));
    entry->uncompressedSize = GetU32(body + FieldInBody(LOCAL_UNCOMPRESSED));
    entry->nameLength = GetU16(body + FieldInBody(LOCAL_NAME_LENGTH));
    entry->localExtraLength = GetU16(body + FieldInBody(LOCAL_EXTRA_LENGTH));
}

// A local header carries no attributes: a rebuilt entry is made by DOS with
// the DOS byte alone, a folder for a name that ends in "/" and a plain file
// otherwise, so that extractors give it their own default mode. (The
// archive's own mode and attributes, read-only or hidden among them, say
// nothing of its entries.)
const uint8_t DOS_ARCHIVE_BYTE = 0x20;
const uint8_t DOS_FOLDER_BYTE = 0x10;

void FillRepairFields(ZipEntry *entry) {
    entry->versionMadeBy = 20;
    entry->flags = entry->localFlags;
    entry->centralExtraLength = entry->localExtraLength;
    entry->commentLength = 0;
    entry->diskStart = 0;
    entry->internalAttributes = 0;
    entry->externalAttributes = DOS_ARCHIVE_BYTE;
    entry->dosCompatible = runState.dosNames ? 1 : 0;
}

void MarkRepairedFolder(ZipEntry *entry) {
    if (entry->nameLength != 0 && entry->storedName[entry->nameLength - 1] == '/')
        entry->externalAttributes = DOS_FOLDER_BYTE;
}

// Whether the header, the data of the size to skip and (when that size is
// known) the descriptor lie within the file; never wrapping, so that no size
// can point back at bytes already read.
bool EntryFitsInFile(const ReadContext *context, const ZipEntry *entry, uint64_t skip) {
    uint64_t length = LOCAL_HEADER_LENGTH + entry->nameLength + entry->localExtraLength;
    if ((entry->localFlags & DESCRIPTOR_FLAG) && skip != 0) length += DescriptorLength(entry);
    uint64_t at = context->position;
    return FitsWithin(at, length, context->fileLength) &&
           FitsWithin(at + length, skip, context->fileLength);
}

// Repair modes: whether the entry can be copied whole out of this file.
bool FitsInFile(const ReadContext *context, const ZipEntry *entry, uint64_t skip) {
    if (!EntryFitsInFile(context, entry, skip)) return false;
    // A header that claims no data for a non-empty file cannot be repaired
    // by trusting it (only fix harder measures the data).
    if (runState.fixLevel == 1 && !(entry->localFlags & DESCRIPTOR_FLAG) &&
        entry->compressedSize == 0 && (entry->crc32 != 0 || entry->uncompressedSize != 0))
        return false;
    return true;
}

// Repair modes: an entry that cannot be copied whole is unlinked again and
// released; the scan ends in front of it.
void LeaveOut(ZipEntry *entry, ZipEntry **slot, ZipEntry ***tailSlot) {
    char number[16];
    std::snprintf(number, sizeof number, "%u", runState.entryCount + 1u);
    Warn("entry cut short in the damaged file, left out: entry #", number);
    *slot = nullptr;
    *tailSlot = slot;
    ReleaseZipEntry(entry);
}

// Repair modes: an entry whose sizes cannot be true of its data would be
// written with them, and no reader takes it; it is left out, and the scan
// goes on behind it.
void LeaveOutImpossible(ZipEntry *entry, ZipEntry **slot, ZipEntry ***tailSlot) {
    Warn("entry with sizes that cannot be true, left out: ", entry->storedName);
    *slot = nullptr;
    *tailSlot = slot;
    --runState.entryCount;
    ReleaseZipEntry(entry);
}

uint64_t GetU64(const uint8_t *at) {
    return static_cast<uint64_t>(GetU32(at)) | (static_cast<uint64_t>(GetU32(at + 4)) << 32);
}

// A writer that could not know an entry's size ahead (standard input down a
// pipe, as pzip and Java's ZipOutputStream write it) puts no zip64 field in
// the local header, yet gives the descriptor 64-bit sizes once the data
// passed 4 GiB. Read as the 32-bit form, such a descriptor leaves its last 8
// bytes before the next record: when what follows the 16 bytes is no
// signature but 8 bytes further on a header starts, those 8 bytes are taken
// as the rest of the record (into record + 16) and the stream is left at
// that header. Otherwise the stream is put back. 1 when widened, 0 when not,
// or a read failure code.
int16_t WidenDescriptor(ReadContext *context, uint8_t *record) {
    uint8_t next[12];
    size_t got = ReadStream(next, sizeof next, context->stream);
    if (got != sizeof next && StreamHasError(context->stream)) return ReadFailureCode(context->stream);
    SignatureKind after = got == sizeof next ? ClassifySignature(next + 8) : SIG_NONE;
    bool widened = got == sizeof next && ClassifySignature(next) == SIG_OTHER &&
                   (after == SIG_LOCAL || after == SIG_CENTRAL);
    if (widened) std::memcpy(record + DESCRIPTOR_UNCOMPRESSED_64, next, 8);
    int64_t back = widened ? 4 : static_cast<int64_t>(got);
    if (back != 0 && SeekStream(context->stream, -back, SEEK_CUR) != 0) return ReadFailureCode(context->stream);
    return widened ? 1 : 0;
}

// Reads the data descriptor of an entry with bit 3 set and takes its values;
// after a local zip64 field its sizes are 64 bits wide, and without one they
// may be too (see WidenDescriptor). In the repair modes a
// search that meets the end of the file before any descriptor sets *cutShort
// instead of failing: the file was cut inside the entry, which is left out
// like any other entry cut short.
int16_t ReadDescriptor(ReadContext *context, ZipEntry *entry, uint64_t skip, bool *cutShort) {
    uint8_t record[DESCRIPTOR_64_LENGTH];
    uint32_t length = DescriptorLength(entry);
    bool wide = entry->localZip64 != 0;
    if (skip != 0) {
        if (SeekStream(context->stream, static_cast<int64_t>(context->position), SEEK_SET) != 0)
            return ReadFailureCode(context->stream);
        if (ReadStream(record, length, context->stream) != length) return ReadFailureCode(context->stream);
        if (ClassifySignature(record) != SIG_DESCRIPTOR) {
            Warn("extended local header not found for ", entry->storedName);
            return ERR_STRUCTURE;
        }
    } else {
        int16_t found = SearchDescriptor(context, record, length);
        if (found < 0) return static_cast<int16_t>(-found);
        if (found == 0 && runState.fixLevel >= 1) {
            *cutShort = true;
            return 0;
        }
        bool agrees = false;
        if (found == 1) {
            skip = wide ? GetU64(record + DESCRIPTOR_COMPRESSED) : GetU32(record + DESCRIPTOR_COMPRESSED);
            int64_t at = TellStream(context->stream);
            agrees = at >= 0 && skip <= UINT64_MAX - context->position - length &&
                     static_cast<uint64_t>(at) == context->position + skip + length;
            // A compressed size past 4 GiB in the 64-bit form read as the
            // 32-bit one: the rest of the record, and the size, follow.
            if (!agrees && !wide && at >= 0 &&
                ReadStream(record + DESCRIPTOR_UNCOMPRESSED_64, 8, context->stream) == 8) {
                uint64_t wideSkip = GetU64(record + DESCRIPTOR_COMPRESSED);
                agrees = wideSkip <= UINT64_MAX - context->position - DESCRIPTOR_64_LENGTH &&
                         static_cast<uint64_t>(at) + 8 == context->position + wideSkip + DESCRIPTOR_64_LENGTH;
                if (agrees) {
                    skip = wideSkip;
                    wide = true;
                    length = DESCRIPTOR_64_LENGTH;
                }
            }
            if (agrees) context->position += skip;
        }
        if (!agrees) {
            Warn("bad extended local header for ", entry->storedName);
            return ERR_STRUCTURE;
        }
    }
    if (!wide) {
        int16_t widened = WidenDescriptor(context, record);
        if (widened > 1) return widened;
        if (widened == 1) {
            wide = true;
            length = DESCRIPTOR_64_LENGTH;
        }
    }
    // The flag sizes the descriptor from here, as the writer's does: a copy
    // of the entry takes all of it along.
    if (wide) entry->localZip64 = 1;
    entry->crc32 = GetU32(record + DESCRIPTOR_CRC);
    entry->compressedSize = runState.fixLevel >= 1 ? skip
                            : wide ? GetU64(record + DESCRIPTOR_COMPRESSED)
                                   : GetU32(record + DESCRIPTOR_COMPRESSED);
    entry->uncompressedSize =
        wide ? GetU64(record + DESCRIPTOR_UNCOMPRESSED_64) : GetU32(record + DESCRIPTOR_UNCOMPRESSED);
    context->position += length;
    return 0;
}

// The sizes of a local zip64 field, for the fields that read 0xFFFFFFFF.
int16_t TakeLocalZip64(ZipEntry *entry) {
    HeaderSizes sizes = {entry->uncompressedSize, entry->compressedSize, 0};
    bool present = false;
    int16_t code = ResolveZip64Values(entry->localExtra, entry->localExtraLength, true, &sizes, &present);
    entry->localZip64 = present ? 1 : 0;
    entry->uncompressedSize = sizes.uncompressed;
    entry->compressedSize = sizes.compressed;
    if (code != 0) Warn("zip64 extra field too short for ", entry->storedName);
    return code;
}

// Repair modes: the file ends inside this entry's header or data; it is
// left out and the scan ends in front of it.
int16_t CutShort(ZipEntry *entry, ZipEntry **slot, ZipEntry ***tailSlot, bool *stop) {
    LeaveOut(entry, slot, tailSlot);
    *stop = true;
    return 0;
}

// One local entry whose signature has been read. *stop is set when the scan
// ends with it (a repair mode leaving it out, or a header that cannot be read).
int16_t ReadOneLocalEntry(ReadContext *context, ZipEntry ***tailSlot, bool *stop) {
    bool repair = runState.fixLevel >= 1;
    bool harder = runState.fixLevel >= 2;
    uint8_t body[FieldInBody(LOCAL_HEADER_LENGTH)];
    if (ReadStream(body, sizeof body, context->stream) != sizeof body) {
        *stop = true;
        return repair ? 0 : ReadFailureCode(context->stream);
    }
    // The record, its stored name, the external one (the same text, see
    // MakeExternalName) and the extra fields are held in the entry blocks,
    // one piece after the record.
    uint32_t nameRoom = GetU16(body + FieldInBody(LOCAL_NAME_LENGTH)) + 1u;
    ZipEntry *entry = NewHeldEntry(2 * nameRoom + GetU16(body + FieldInBody(LOCAL_EXTRA_LENGTH)));
    if (!entry) return ERR_MEMORY;
    FillFromLocalHeader(entry, body);
    if (repair) FillRepairFields(entry);

    if (runState.entryCount == UINT32_MAX) {
        ReleaseZipEntry(entry);
        Warn("more than 4294967295 entries, more than this library can hold, in ",
             runState.archiveName);
        return ERR_STRUCTURE;
    }
    ZipEntry **slot = *tailSlot;
    *slot = entry;
    *tailSlot = &entry->next;

    if (entry->nameLength == 0) {
        char number[16];
        std::snprintf(number, sizeof number, "%u", runState.entryCount + 1u);
        Warn("zero-length name for entry #", number);
        return ERR_STRUCTURE;
    }
    // The name and the extra fields come first: the zip64 field among them
    // may hold the sizes.
    entry->storedName = reinterpret_cast<char *>(entry->heldBytes);
    if (entry->localExtraLength != 0) entry->localExtra = entry->heldBytes + 2 * nameRoom;
    if (ReadStream(entry->storedName, entry->nameLength, context->stream) != entry->nameLength) {
        entry->storedName[0] = '\0';
        if (repair && !StreamHasError(context->stream)) return CutShort(entry, slot, tailSlot, stop);
        return ReadFailureCode(context->stream);
    }
    entry->storedName[entry->nameLength] = '\0';
    if (repair) MarkRepairedFolder(entry);
    if (entry->localExtraLength != 0 &&
        ReadStream(entry->localExtra, entry->localExtraLength, context->stream) !=
            entry->localExtraLength) {
        if (repair && !StreamHasError(context->stream)) return CutShort(entry, slot, tailSlot, stop);
        return ReadFailureCode(context->stream);
    }
    if (repair) entry->centralExtra = entry->localExtra;
    int16_t code = TakeLocalZip64(entry);
    if (code != 0) return code;
    uint64_t skip = harder ? 0 : entry->compressedSize;
    if (repair && !FitsInFile(context, entry, skip)) return CutShort(entry, slot, tailSlot, stop);
    // The file ends before the data the header announces: the archive was
    // cut (or the size is a lie), and nothing behind can be found by it.
    if (!EntryFitsInFile(context, entry, skip)) return ERR_UNEXPECTED_EOF;
    if (skip != 0 && SeekStream(context->stream, static_cast<int64_t>(skip), SEEK_CUR) != 0)
        return ReadFailureCode(context->stream);

    entry->externalName = entry->storedName + nameRoom;
    std::memcpy(entry->externalName, entry->storedName, nameRoom);
    entry->localOffset = context->position;
    // Summed in 64 bits, and checked against the file's end in the repair
    // modes: a claimed size cannot wrap the counter into bytes already read.
    context->position += skip + 30u + entry->nameLength + entry->localExtraLength;
    ++runState.entryCount;

    if (entry->localFlags & DESCRIPTOR_FLAG) {
        bool cutShort = false;
        code = ReadDescriptor(context, entry, skip, &cutShort);
        if (code != 0) return code;
        if (cutShort) {
            --runState.entryCount;
            context->position = entry->localOffset;
            LeaveOut(entry, slot, tailSlot);
            *stop = true;
            return 0;
        }
    } else if (harder) {
        code = FindEntryEnd(context);
        if (code != 0) return code;
        uint64_t measured =
            context->position - entry->localOffset - 30u - entry->nameLength - entry->localExtraLength;
        if (context->signature == SIG_NONE && entry->compressedSize > measured) {
            // The file ends inside the data its header announced: cut short.
            --runState.entryCount;
            context->position = entry->localOffset;
            LeaveOut(entry, slot, tailSlot);
            *stop = true;
            return 0;
        }
        entry->compressedSize = measured;
        // The fresh header of the repaired entry must be able to hold it.
        if (NeedsZip64(measured) || NeedsZip64(entry->uncompressedSize)) entry->localZip64 = 1;
        if (!SizesCanBeTrue(entry)) LeaveOutImpossible(entry, slot, tailSlot);
        return 0;  // the signature that ended the data is the next one
    }
    if (repair && !SizesCanBeTrue(entry)) LeaveOutImpossible(entry, slot, tailSlot);
    return ReadNextSignature(context);
}

}  // namespace

int16_t ReadLocalEntries(ReadContext *context) {
    ZipEntry **tailSlot = &runState.entryList;
    while (context->signature == SIG_LOCAL) {
        // An archive of millions of entries takes a while to read: a cancel
        // is heard between them (and within the long scans, a block at a time).
        if (CancelRequested()) return ERR_INTERRUPTED;
        bool stop = false;
        int16_t code = ReadOneLocalEntry(context, &tailSlot, &stop);
        if (code != 0) return code;
        if (stop) break;
    }
    return 0;
}
