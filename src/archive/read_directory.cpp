// Normal mode: the central directory headers, matched in order against the
// local entries already read, then the end record; and the verbose checks
// of each entry.
#include <cstdio>
#include <cstring>

#include "archive/archive.h"
#include "archive/read_context.h"
#include "platform/file_ops.h"
#include "platform/memory.h"

namespace {

// What a zip64 end record says, and where it starts.
struct Zip64End {
    bool present;
    uint64_t start;
    uint32_t thisDisk;
    uint32_t directoryDisk;
    uint64_t countHere;
    uint64_t countTotal;
    uint64_t size;
    uint64_t offset;
    uint64_t locatedAt;  // where its locator says it is
};

// The 24 bytes from "version needed" to "name length" as a header holds
// them, sizes widened by its zip64 field: 32-bit sizes are compared as they
// stand, larger ones as the escape (and then in full, see CompareWithLocal).
// The top three flag bits are left out of the comparison.
void PackFields(uint16_t versionNeeded, uint16_t flags, uint16_t method, uint32_t dosDateTime,
                uint32_t crc, uint64_t compressed, uint64_t uncompressed, uint16_t nameLength,
                uint8_t *out) {
    flags &= 0x1FFF;
    const uint32_t words[] = {crc, NeedsZip64(compressed) ? UINT32_MAX : static_cast<uint32_t>(compressed),
                              NeedsZip64(uncompressed) ? UINT32_MAX : static_cast<uint32_t>(uncompressed)};
    // Low byte first, as in the file, so out[i] stands for body[i + 2] of a central header. An
    // offset named in a warning of CompareWithLocal can be traced this way: 14 is the lowest byte
    // of the compressed size, at body + 16.
    out[0] = static_cast<uint8_t>(versionNeeded);
    out[1] = static_cast<uint8_t>(versionNeeded >> 8);
    out[2] = static_cast<uint8_t>(flags);
    out[3] = static_cast<uint8_t>(flags >> 8);
    out[4] = static_cast<uint8_t>(method);
    out[5] = static_cast<uint8_t>(method >> 8);
    for (int i = 0; i < 4; ++i) out[6 + i] = static_cast<uint8_t>(dosDateTime >> (8 * i));
    // Puts the CRC at 10 to 13, the compressed size at 14 to 17 and the uncompressed size at 18 to
    // 21.
    for (int w = 0; w < 3; ++w)
        for (int i = 0; i < 4; ++i) out[10 + 4 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
    out[22] = static_cast<uint8_t>(nameLength);
    out[23] = static_cast<uint8_t>(nameLength >> 8);
}

// The local header's fields (with the descriptor's CRC and sizes where it
// had one) against the central header's. Writers of zip64 archives state
// version 4.5 in only one of the two headers as often as in both, so the
// version is not compared once either side needs 4.5.
int16_t CompareWithLocal(const ZipEntry *entry, const uint8_t *body, const HeaderSizes &central) {
    // Headers that agree, as nearly all do, are told by comparing the
    // values; the bytes are packed only to tell where they differ.
    uint16_t neededHere = GetU16(body + FieldInBody(CENTRAL_VERSION_NEEDED));
    bool versionsAgree = entry->versionNeeded == neededHere || (entry->versionNeeded & 0xFF) >= ZIP64_VERSION ||
                         (neededHere & 0xFF) >= ZIP64_VERSION;
    if (versionsAgree && ((entry->localFlags ^ GetU16(body + FieldInBody(CENTRAL_FLAGS))) & 0x1FFF) == 0 &&
        entry->method == GetU16(body + FieldInBody(CENTRAL_METHOD)) &&
        entry->dosDateTime == GetU32(body + FieldInBody(CENTRAL_DOS_TIME)) &&
        entry->crc32 == GetU32(body + FieldInBody(CENTRAL_CRC)) &&
        entry->nameLength == GetU16(body + FieldInBody(CENTRAL_NAME_LENGTH)) &&
        entry->compressedSize == central.compressed && entry->uncompressedSize == central.uncompressed)
        return 0;
    uint8_t local[24];
    uint8_t other[24];
    PackFields(entry->versionNeeded, entry->localFlags, entry->method, entry->dosDateTime, entry->crc32,
               entry->compressedSize, entry->uncompressedSize, entry->nameLength, local);
    uint16_t centralNeeded = GetU16(body + FieldInBody(CENTRAL_VERSION_NEEDED));
    PackFields(centralNeeded, GetU16(body + FieldInBody(CENTRAL_FLAGS)), GetU16(body + FieldInBody(CENTRAL_METHOD)),
               GetU32(body + FieldInBody(CENTRAL_DOS_TIME)), GetU32(body + FieldInBody(CENTRAL_CRC)),
               central.compressed, central.uncompressed, GetU16(body + FieldInBody(CENTRAL_NAME_LENGTH)), other);
    if ((entry->versionNeeded & 0xFF) >= ZIP64_VERSION || (centralNeeded & 0xFF) >= ZIP64_VERSION) {
        other[0] = local[0];
        other[1] = local[1];
    }
    bool differs = false;
    for (int i = 0; i < 24; ++i) {
        if (local[i] == other[i]) continue;
        if (!differs) Warn("local and central headers differ for ", entry->storedName);
        differs = true;
        WarnFormatted("", " offset %d--local = %02x, central = %02x", i, local[i], other[i]);
    }
    if (!differs && (entry->compressedSize != central.compressed ||
                     entry->uncompressedSize != central.uncompressed)) {
        Warn("local and central headers differ for ", entry->storedName);
        WarnFormatted("", " zip64 sizes--local = %llu/%llu, central = %llu/%llu",
                      static_cast<unsigned long long>(entry->compressedSize),
                      static_cast<unsigned long long>(entry->uncompressedSize),
                      static_cast<unsigned long long>(central.compressed),
                      static_cast<unsigned long long>(central.uncompressed));
        differs = true;
    }
    return differs ? ERR_STRUCTURE : 0;
}

void FillFromCentralHeader(ZipEntry *entry, const uint8_t *body) {
    entry->versionMadeBy = GetU16(body + FieldInBody(CENTRAL_MADE_BY));
    entry->versionNeeded = GetU16(body + FieldInBody(CENTRAL_VERSION_NEEDED));
    entry->flags = GetU16(body + FieldInBody(CENTRAL_FLAGS));
    entry->method = GetU16(body + FieldInBody(CENTRAL_METHOD));
    entry->dosDateTime = GetU32(body + FieldInBody(CENTRAL_DOS_TIME));
    entry->crc32 = GetU32(body + FieldInBody(CENTRAL_CRC));
    entry->compressedSize = GetU32(body + FieldInBody(CENTRAL_COMPRESSED));
    entry->uncompressedSize = GetU32(body + FieldInBody(CENTRAL_UNCOMPRESSED));
    entry->nameLength = GetU16(body + FieldInBody(CENTRAL_NAME_LENGTH));
    entry->centralExtraLength = GetU16(body + FieldInBody(CENTRAL_EXTRA_LENGTH));
    entry->commentLength = GetU16(body + FieldInBody(CENTRAL_COMMENT_LENGTH));
    entry->diskStart = GetU16(body + FieldInBody(CENTRAL_DISK_START));
    entry->internalAttributes = GetU16(body + FieldInBody(CENTRAL_INTERNAL_ATTRIBUTES));
    entry->externalAttributes = GetU32(body + FieldInBody(CENTRAL_EXTERNAL_ATTRIBUTES));
    entry->dosCompatible = (entry->versionMadeBy >> 8) == 0 ? 1 : 0;
}

// Whether the next length bytes of the stream are the entry's name: *same
// tells. 0 or a read failure code.
int16_t CompareNameRead(Stream *stream, const ZipEntry *entry, uint16_t length, bool *same) {
    *same = length == entry->nameLength;
    char piece[512];
    for (uint32_t done = 0; done < length;) {
        uint32_t want = length - done < sizeof piece ? length - done : static_cast<uint32_t>(sizeof piece);
        if (ReadStream(piece, want, stream) != want) return ReadFailureCode(stream);
        if (*same && std::memcmp(piece, entry->storedName + done, want) != 0) *same = false;
        done += want;
    }
    return 0;
}

// Reads length bytes into a new buffer stored at *slot; on a failed read the
// buffer is released and detached again.
int16_t ReadOwnedBytes(Stream *stream, uint16_t length, uint8_t **slot) {
    // Callers ask only for a length above zero; an empty field keeps its null pointer instead.
    uint8_t *buffer = static_cast<uint8_t *>(AllocMemory(length));
    if (!buffer) return ERR_MEMORY;
    *slot = buffer;
    if (ReadStream(buffer, length, stream) != length) {
        FreeMemory(buffer);
        *slot = nullptr;
        return ReadFailureCode(stream);
    }
    return 0;
}

int16_t ReadOneCentralHeader(ReadContext *context, ZipEntry *entry) {
    uint8_t *body = context->header;
    if (ReadStream(body, sizeof context->header, context->stream) != sizeof context->header)
        return ReadFailureCode(context->stream);
    uint16_t nameLength = GetU16(body + FieldInBody(CENTRAL_NAME_LENGTH));
    uint16_t extraLength = GetU16(body + FieldInBody(CENTRAL_EXTRA_LENGTH));
    uint16_t commentLength = GetU16(body + FieldInBody(CENTRAL_COMMENT_LENGTH));

    // The variable parts are read before the checks: the zip64 field may
    // hold the sizes and the offset compared. The name is compared as it is
    // read; the extra fields and the comment go to one piece the entry
    // blocks hold, given back when they are not kept.
    bool sameName = false;
    int16_t code = CompareNameRead(context->stream, entry, nameLength, &sameName);
    if (code != 0) return code;
    uint32_t pieceLength = static_cast<uint32_t>(extraLength) + commentLength;
    uint8_t *piece = nullptr;
    if (pieceLength != 0) {
        piece = HoldCentralBytes(entry, pieceLength);
        if (!piece) return ERR_MEMORY;
        if (ReadStream(piece, pieceLength, context->stream) != pieceLength) {
            ShrinkCentralBytes(entry, 0);
            return ReadFailureCode(context->stream);
        }
    }
    uint8_t *extra = extraLength != 0 ? piece : nullptr;
    uint8_t *comment = commentLength != 0 ? piece + extraLength : nullptr;
    HeaderSizes central = {GetU32(body + FieldInBody(CENTRAL_UNCOMPRESSED)), GetU32(body + FieldInBody(CENTRAL_COMPRESSED)),
                           GetU32(body + FieldInBody(CENTRAL_LOCAL_OFFSET))};
    bool zip64 = false;
    if (code == 0) {
        code = ResolveZip64Values(extra, extraLength, false, &central, &zip64);
        if (code != 0) Warn("zip64 extra field too short for ", entry->storedName);
    }
    if (code == 0) code = CompareWithLocal(entry, body, central);
    if (code == 0 && !OffsetIsAt(context, central.offset, entry->localOffset)) {
        Warn("local offset in central header incorrect for ", entry->storedName);
        code = ERR_STRUCTURE;
    }
    if (code == 0 && !sameName) {
        Warn("names in local and central differ for ", entry->storedName);
        code = ERR_STRUCTURE;
    }
    if (code != 0) {
        ShrinkCentralBytes(entry, 0);
        return code;
    }

    FillFromCentralHeader(entry, body);
    entry->compressedSize = central.compressed;
    entry->uncompressedSize = central.uncompressed;
    entry->centralExtra = extra;
    entry->entryComment = comment;
    if (extra && entry->centralExtraLength == entry->localExtraLength &&
        std::memcmp(extra, entry->localExtra, extraLength) == 0) {
        // Shared with the local fields: only the comment stays in the piece.
        entry->centralExtra = entry->localExtra;
        if (comment) {
            std::memmove(piece, comment, commentLength);
            entry->entryComment = piece;
        }
        ShrinkCentralBytes(entry, commentLength);
    }
    // Copied unchanged, such sizes would go into an archive no reader takes.
    if (!SizesCanBeTrue(entry)) {
        Warn("sizes that cannot be true of the data of ", entry->storedName);
        return ERR_STRUCTURE;
    }
    if (runState.verbosity > 0) CheckEntryVerbose(entry);
    entry->selected = 0;
    entry->upToDate = 0;
    context->position += CENTRAL_HEADER_LENGTH + nameLength + extraLength + commentLength;
    return 0;
}

uint64_t GetU64(const uint8_t *at) {
    return static_cast<uint64_t>(GetU32(at)) | (static_cast<uint64_t>(GetU32(at + 4)) << 32);
}

// The zip64 end record and its locator, which stand between the directory
// and the end record when the archive needs them; the signature of the first
// has been read. Leaves the next signature (the end record's) to dispatch on.
int16_t ReadZip64End(ReadContext *context, Zip64End *end) {
    // What the record's size field counts when there is no extensible data
    // sector: everything after that field.
    constexpr uint64_t FIXED_SIZE = ZIP64_END_LENGTH - ZIP64_END_MADE_BY;
    uint8_t record[FieldInBody(ZIP64_END_LENGTH)];
    if (ReadStream(record, sizeof record, context->stream) != sizeof record) return ReadFailureCode(context->stream);
    uint64_t size = GetU64(record + FieldInBody(ZIP64_END_RECORD_SIZE));
    if (size < FIXED_SIZE) {
        Warn("zip64 end of central directory record too short", "");
        return ERR_STRUCTURE;
    }
    end->present = true;
    end->thisDisk = GetU32(record + FieldInBody(ZIP64_END_THIS_DISK));
    end->directoryDisk = GetU32(record + FieldInBody(ZIP64_END_DIRECTORY_DISK));
    end->countHere = GetU64(record + FieldInBody(ZIP64_END_COUNT_HERE));
    end->countTotal = GetU64(record + FieldInBody(ZIP64_END_COUNT_TOTAL));
    end->size = GetU64(record + FieldInBody(ZIP64_END_DIRECTORY_SIZE));
    end->offset = GetU64(record + FieldInBody(ZIP64_END_DIRECTORY_OFFSET));
    // An extensible data sector of a later version is passed over; the
    // record's size is held against the file before the seek.
    const uint64_t sizeAt = end->start + ZIP64_END_RECORD_SIZE;
    if (!FitsWithin(sizeAt + 8, size, context->fileLength)) {
        Warn("zip64 end of central directory record runs past the end of the file", "");
        return ERR_STRUCTURE;
    }
    if (size > FIXED_SIZE && SeekStream(context->stream, static_cast<int64_t>(size - FIXED_SIZE), SEEK_CUR) != 0)
        return ReadFailureCode(context->stream);
    // Readers find the record through its locator, which must follow it:
    // without one, or with one that points elsewhere, they take the 32-bit
    // values of the end record alone.
    uint8_t locator[ZIP64_LOCATOR_LENGTH];
    if (ReadStream(locator, sizeof locator, context->stream) != sizeof locator) return ReadFailureCode(context->stream);
    if (ClassifySignature(locator) != SIG_LOCATOR || GetU32(locator + LOCATOR_END_DISK) != 0 ||
        GetU32(locator + LOCATOR_DISKS) > 1) {
        Warn("zip64 end of central directory locator is incorrect", "");
        return ERR_STRUCTURE;
    }
    end->locatedAt = GetU64(locator + LOCATOR_END_OFFSET);
    if (ReadStream(context->header, SIGNATURE_LENGTH, context->stream) != SIGNATURE_LENGTH)
        return ReadFailureCode(context->stream);
    context->signature = ClassifySignature(context->header);
    return 0;
}

int16_t ReadEndRecord(ReadContext *context, uint64_t observedStart, const Zip64End &zip64) {
    uint8_t *body = context->header;
    constexpr uint32_t BODY_LENGTH = FieldInBody(END_RECORD_LENGTH);
    if (ReadStream(body, BODY_LENGTH, context->stream) != BODY_LENGTH) return ReadFailureCode(context->stream);
    uint64_t thisDisk = GetU16(body + FieldInBody(END_THIS_DISK));
    uint64_t directoryDisk = GetU16(body + FieldInBody(END_DIRECTORY_DISK));
    uint64_t countHere = GetU16(body + FieldInBody(END_COUNT_HERE));
    uint64_t countTotal = GetU16(body + FieldInBody(END_COUNT_TOTAL));
    uint64_t size = GetU32(body + FieldInBody(END_DIRECTORY_SIZE));
    uint64_t offset = GetU32(body + FieldInBody(END_DIRECTORY_OFFSET));
    uint16_t commentLength = GetU16(body + FieldInBody(END_COMMENT_LENGTH));
    if (zip64.present) {
        // Each field that reads as its escape is taken from the zip64 record.
        if (thisDisk == 0xFFFF) thisDisk = zip64.thisDisk;
        if (directoryDisk == 0xFFFF) directoryDisk = zip64.directoryDisk;
        if (countHere == 0xFFFF) countHere = zip64.countHere;
        if (countTotal == 0xFFFF) countTotal = zip64.countTotal;
        if (size == UINT32_MAX) size = zip64.size;
        if (offset == UINT32_MAX) offset = zip64.offset;
    } else if (runState.entryCount > 0xFFFF && countHere == (runState.entryCount & 0xFFFF) &&
               countTotal == countHere) {
        // Writers without zip64 records let the count wrap past 65535.
        countHere = countTotal = runState.entryCount;
    }
    if (thisDisk != 0 || directoryDisk != 0 || countHere != countTotal)
        Warn("multiple disk information ignored", "");
    if (countHere != runState.entryCount) {
        Warn("count in end of central directory incorrect", "");
        return ERR_STRUCTURE;
    }
    uint64_t directoryEnd = zip64.present ? zip64.start : context->position;
    if (directoryEnd != observedStart + size)
        Warn("central directory size is incorrect (made by stzip?)", "");
    if (!OffsetIsAt(context, offset, observedStart)) {
        Warn("central directory start is incorrect", "");
        return ERR_STRUCTURE;
    }
    if (zip64.present && !OffsetIsAt(context, zip64.locatedAt, zip64.start)) {
        Warn("zip64 end of central directory locator is incorrect", "");
        return ERR_STRUCTURE;
    }
    runState.centralStart = observedStart;
    runState.archiveCommentLength = commentLength;
    if (commentLength != 0) {
        uint8_t *comment = nullptr;
        int16_t code = ReadOwnedBytes(context->stream, commentLength, &comment);
        runState.archiveComment = reinterpret_cast<char *>(comment);
        if (code != 0) return code;
    }
    return 0;
}

}  // namespace

int16_t ReadCentralDirectory(ReadContext *context) {
    uint64_t observedStart = context->position;
    ZipEntry *current = runState.entryList;
    while (context->signature == SIG_CENTRAL) {
        if (CancelRequested()) return ERR_INTERRUPTED;
        if (!current) {
            Warn("extraneous central header signature", "");
            return ERR_STRUCTURE;
        }
        int16_t code = ReadOneCentralHeader(context, current);
        if (code != 0) return code;
        current = current->next;
        if (ReadStream(context->header, SIGNATURE_LENGTH, context->stream) != SIGNATURE_LENGTH)
            return ReadFailureCode(context->stream);
        context->signature = ClassifySignature(context->header);
    }
    Zip64End zip64 = {};
    if (!current && context->signature == SIG_END64) {
        zip64.start = context->position;
        int16_t code = ReadZip64End(context, &zip64);
        if (code != 0) return code;
    }
    if (current || context->signature != SIG_END) {
        Warn("missing end signature--probably not a zip file (did you"
             "remember to use binary mode when you transferred it?)",
             "");
        return ERR_STRUCTURE;
    }
    return ReadEndRecord(context, observedStart, zip64);
}

// Only warns and changes nothing, so an entry that is merely unusual is still accepted.
void CheckEntryVerbose(const ZipEntry *entry) {
    const char *name = entry->storedName;
    uint16_t madeBy = entry->versionMadeBy;
    uint16_t host = madeBy >> 8;
    uint16_t low = madeBy & 0xFF;
    // Hosts 0, 2, 3 and 6 pass with any version. A value of 0x0A3F would be reported as version
    // 6.3 on system type 10.
    if (madeBy != 10 && madeBy != 11 && madeBy != 20 && host != 0 && host != 2 && host != 3 &&
        host != 6)
        WarnFormatted(name, "made by version %d.%d on system type %d: ", low / 10, low % 10, host);
    // The whole 16 bits are compared, so a high byte other than 0 is reported too, and so is 45,
    // as 4.5.
    uint16_t needed = entry->versionNeeded;
    if (needed != 10 && needed != 11 && needed != 20)
        WarnFormatted(name, "needs unzip %d.%d on system type %d: ", (needed & 0xFF) / 10,
                      (needed & 0xFF) % 10, needed >> 8);
    // For an entry that passed CompareWithLocal only the top three bits can differ here, as a
    // difference in the others has already been refused.
    if (entry->localFlags != entry->flags)
        WarnFormatted(name, "local flags = 0x%04x, central = 0x%04x: ", entry->localFlags,
                      entry->flags);
    else if (entry->flags & 0xFFF0)
        WarnFormatted(name, "undefined bits used in flags = 0x%04x: ", entry->flags);
    if (entry->method > 8) WarnFormatted(name, "unknown compression method %u: ", entry->method);
    if (entry->diskStart != 0) WarnFormatted(name, "starts on disk %u: ", entry->diskStart);
    if (entry->internalAttributes & 0xFFFE)
        WarnFormatted(name, "unknown internal attributes = 0x%04x: ", entry->internalAttributes);
    // Hosts 2 and 3 may use the upper bytes, as Unix does for the file mode. For other hosts only
    // the low DOS attribute byte is expected.
    if (host != 2 && host != 3 && (entry->externalAttributes & 0xFFFFFF00))
        WarnFormatted(name, "unknown external attributes = 0x%08lx: ",
                      static_cast<unsigned long>(entry->externalAttributes));
    if (entry->localExtraLength != 0 || entry->centralExtraLength != 0) {
        // Comparing pointers is enough, because ReadOneCentralHeader lets fields with the same
        // bytes share one buffer.
        if (entry->localExtra == entry->centralExtra)
            WarnFormatted(name, "has %d bytes of extra data: ", entry->localExtraLength);
        else
            WarnFormatted(name, "local extra (%d bytes) != central extra (%d bytes): ",
                          entry->localExtraLength, entry->centralExtraLength);
    }
}
