// Repair modes: the attributes of the rebuilt entries from the old central
// directory, where it still stands right behind the last entry kept and its
// records name those entries, in order, at their offsets. A local header
// holds no attributes, so this is the only place they can come from; an
// entry without such a record keeps the plain DOS form the scan gave it.
// Nothing else of the directory is taken, and a record that is cut short or
// does not match ends the search quietly; a failing read fails the run, as
// anywhere in the archive.
#include <cstdio>
#include <cstring>

#include "archive/archive.h"
#include "archive/read_context.h"
#include "platform/file_ops.h"
#include "platform/memory.h"

namespace {

// Whether the next length bytes of the stream are the entry's name.
bool NameFollows(Stream *stream, const ZipEntry *entry, uint16_t length) {
    if (length != entry->nameLength) return false;
    char piece[512];
    for (uint32_t done = 0; done < length;) {
        uint32_t want = length - done < sizeof piece ? length - done : static_cast<uint32_t>(sizeof piece);
        if (ReadStream(piece, want, stream) != want) return false;
        if (std::memcmp(piece, entry->storedName + done, want) != 0) return false;
        done += want;
    }
    return true;
}

// The record's offset of the local header, through its zip64 field when
// the 32-bit field is the escape. False when it cannot be read.
bool ReadRecordOffset(Stream *stream, const uint8_t *body, uint16_t extraLength, uint64_t *offset,
                      int16_t *code) {
    HeaderSizes values = {GetU32(body + FieldInBody(CENTRAL_UNCOMPRESSED)), GetU32(body + FieldInBody(CENTRAL_COMPRESSED)),
                          GetU32(body + FieldInBody(CENTRAL_LOCAL_OFFSET))};
    if (values.offset != UINT32_MAX) {
        *offset = values.offset;
        return extraLength == 0 || SeekStream(stream, extraLength, SEEK_CUR) == 0;
    }
    uint8_t *extra = static_cast<uint8_t *>(AllocMemory(extraLength ? extraLength : 1u));
    if (!extra) {
        *code = ERR_MEMORY;
        return false;
    }
    bool present = false;
    bool read = ReadStream(extra, extraLength, stream) == extraLength &&
                ResolveZip64Values(extra, extraLength, false, &values, &present) == 0;
    FreeMemory(extra);
    *offset = values.offset;
    return read;
}

// One central header whose signature has been read: when it is the entry's
// own, the entry takes its attributes and the stream stands behind the
// record. False when it is not (or cannot be read); *code is set only for
// a shortage of memory.
bool TakeRecordAttributes(ReadContext *context, ZipEntry *entry, int16_t *code) {
    uint8_t body[FieldInBody(CENTRAL_HEADER_LENGTH)];
    if (ReadStream(body, sizeof body, context->stream) != sizeof body) return false;
    uint16_t commentLength = GetU16(body + FieldInBody(CENTRAL_COMMENT_LENGTH));
    uint64_t offset = 0;
    if (!NameFollows(context->stream, entry, GetU16(body + FieldInBody(CENTRAL_NAME_LENGTH)))) return false;
    if (!ReadRecordOffset(context->stream, body, GetU16(body + FieldInBody(CENTRAL_EXTRA_LENGTH)), &offset, code))
        return false;
    if (!OffsetIsAt(context, offset, entry->localOffset)) return false;
    if (commentLength != 0 && SeekStream(context->stream, commentLength, SEEK_CUR) != 0) return false;
    uint32_t external = GetU32(body + FieldInBody(CENTRAL_EXTERNAL_ATTRIBUTES));
    if (runState.dosNames) {
        // The DOS form keeps the attribute byte alone.
        entry->externalAttributes = external & 0xFF;
    } else {
        entry->versionMadeBy = GetU16(body + 0);
        entry->externalAttributes = external;
    }
    entry->internalAttributes = GetU16(body + 32);
    return true;
}

}  // namespace

int16_t TakeCentralAttributes(ReadContext *context) {
    int16_t code = 0;
    ZipEntry *entry = runState.entryList;
    while (entry && context->signature == SIG_CENTRAL) {
        if (CancelRequested()) return ERR_INTERRUPTED;
        if (!TakeRecordAttributes(context, entry, &code)) break;
        entry = entry->next;
        if (ReadStream(context->header, 4, context->stream) != 4) break;
        context->signature = ClassifySignature(context->header);
    }
    if (code == 0 && StreamHasError(context->stream)) code = ERR_READ;
    return code;
}
