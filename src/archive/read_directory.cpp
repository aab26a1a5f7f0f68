// Normal mode: the central directory headers, matched in order against the
// local entries already read, then the end record; and the verbose checks
// of each entry.
#include <cstring>

#include "archive/archive.h"
#include "archive/read_context.h"
#include "platform/file_ops.h"
#include "platform/memory.h"

namespace {

// The 24 bytes from "version needed" to "name length" as the local header
// held them (with the descriptor's CRC and sizes where it had one); the top
// three flag bits are left out of the comparison.
void PackLocalFields(const ZipEntry *entry, uint8_t *out) {
    const uint16_t flags = entry->localFlags & 0x1FFF;
    const uint32_t words[] = {entry->crc32, entry->compressedSize, entry->uncompressedSize};
    out[0] = static_cast<uint8_t>(entry->versionNeeded);
    out[1] = static_cast<uint8_t>(entry->versionNeeded >> 8);
    out[2] = static_cast<uint8_t>(flags);
    out[3] = static_cast<uint8_t>(flags >> 8);
    out[4] = static_cast<uint8_t>(entry->method);
    out[5] = static_cast<uint8_t>(entry->method >> 8);
    for (int i = 0; i < 4; ++i) out[6 + i] = static_cast<uint8_t>(entry->dosDateTime >> (8 * i));
    for (int w = 0; w < 3; ++w)
        for (int i = 0; i < 4; ++i) out[10 + 4 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
    out[22] = static_cast<uint8_t>(entry->nameLength);
    out[23] = static_cast<uint8_t>(entry->nameLength >> 8);
}

int16_t CompareWithLocal(const ZipEntry *entry, const uint8_t *body) {
    uint8_t local[24];
    uint8_t central[24];
    PackLocalFields(entry, local);
    std::memcpy(central, body + 2, 24);
    central[3] &= 0x1F;
    bool differs = false;
    for (int i = 0; i < 24; ++i) {
        if (local[i] == central[i]) continue;
        if (!differs) Warn("local and central headers differ for ", entry->storedName);
        differs = true;
        WarnFormatted("", " offset %d--local = %02x, central = %02x", i, local[i], central[i]);
    }
    return differs ? ERR_STRUCTURE : 0;
}

void FillFromCentralHeader(ZipEntry *entry, const uint8_t *body) {
    entry->versionMadeBy = GetU16(body + 0);
    entry->versionNeeded = GetU16(body + 2);
    entry->flags = GetU16(body + 4);
    entry->method = GetU16(body + 6);
    entry->dosDateTime = GetU32(body + 8);
    entry->crc32 = GetU32(body + 12);
    entry->compressedSize = GetU32(body + 16);
    entry->uncompressedSize = GetU32(body + 20);
    entry->nameLength = GetU16(body + 24);
    entry->centralExtraLength = GetU16(body + 26);
    entry->commentLength = GetU16(body + 28);
    entry->diskStart = GetU16(body + 30);
    entry->internalAttributes = GetU16(body + 32);
    entry->externalAttributes = GetU32(body + 34);
    entry->dosCompatible = (entry->versionMadeBy >> 8) == 0 ? 1 : 0;
}

// Reads length bytes into a new buffer stored at *slot; on a failed read the
// buffer is released and detached again.
int16_t ReadOwnedBytes(Stream *stream, uint16_t length, uint8_t **slot) {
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
    if (ReadStream(body, 42, context->stream) != 42) return ReadFailureCode(context->stream);
    int16_t code = CompareWithLocal(entry, body);
    if (code != 0) return code;
    FillFromCentralHeader(entry, body);
    if (GetU32(body + 38) != entry->localOffset) {
        Warn("local offset in central header incorrect for ", entry->storedName);
        return ERR_STRUCTURE;
    }

    char *name = static_cast<char *>(AllocMemory(entry->nameLength));
    if (!name) return ERR_MEMORY;
    if (ReadStream(name, entry->nameLength, context->stream) != entry->nameLength) {
        FreeMemory(name);
        return ReadFailureCode(context->stream);
    }
    bool same = std::memcmp(name, entry->storedName, entry->nameLength) == 0;
    FreeMemory(name);
    if (!same) {
        Warn("names in local and central differ for ", entry->storedName);
        return ERR_STRUCTURE;
    }

    if (entry->centralExtraLength != 0) {
        code = ReadOwnedBytes(context->stream, entry->centralExtraLength, &entry->centralExtra);
        if (code != 0) return code;
        if (entry->centralExtraLength == entry->localExtraLength &&
            std::memcmp(entry->centralExtra, entry->localExtra, entry->localExtraLength) == 0) {
            FreeMemory(entry->centralExtra);
            entry->centralExtra = entry->localExtra;
        }
    }
    if (entry->commentLength != 0) {
        code = ReadOwnedBytes(context->stream, entry->commentLength, &entry->entryComment);
        if (code != 0) return code;
    }
    if (runState.verbosity > 0) CheckEntryVerbose(entry);
    entry->selected = 0;
    entry->upToDate = 0;
    context->position += 46u + entry->nameLength + entry->centralExtraLength + entry->commentLength;
    return 0;
}

int16_t ReadEndRecord(ReadContext *context, uint64_t observedStart) {
    uint8_t *body = context->header;
    if (ReadStream(body, 18, context->stream) != 18) return ReadFailureCode(context->stream);
    uint16_t thisDisk = GetU16(body + 0);
    uint16_t directoryDisk = GetU16(body + 2);
    uint16_t countHere = GetU16(body + 4);
    uint16_t countTotal = GetU16(body + 6);
    uint32_t size = GetU32(body + 8);
    uint32_t offset = GetU32(body + 12);
    uint16_t commentLength = GetU16(body + 16);
    if (thisDisk != 0 || directoryDisk != 0 || countHere != countTotal)
        Warn("multiple disk information ignored", "");
    if (countHere != runState.entryCount) {
        Warn("count in end of central directory incorrect", "");
        return ERR_STRUCTURE;
    }
    if (context->position != observedStart + size)
        Warn("central directory size is incorrect (made by stzip?)", "");
    if (offset != observedStart) {
        Warn("central directory start is incorrect", "");
        return ERR_STRUCTURE;
    }
    int16_t code = FitOffset(observedStart, &runState.centralStart);
    if (code != 0) return code;
    runState.archiveCommentLength = commentLength;
    if (commentLength != 0) {
        uint8_t *comment = nullptr;
        code = ReadOwnedBytes(context->stream, commentLength, &comment);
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
        if (!current) {
            Warn("extraneous central header signature", "");
            return ERR_STRUCTURE;
        }
        int16_t code = ReadOneCentralHeader(context, current);
        if (code != 0) return code;
        current = current->next;
        if (ReadStream(context->header, 4, context->stream) != 4)
            return ReadFailureCode(context->stream);
        context->signature = ClassifySignature(context->header);
    }
    if (current || context->signature != SIG_END) {
        Warn("missing end signature--probably not a zip file (did you"
             "remember to use binary mode when you transferred it?)",
             "");
        return ERR_STRUCTURE;
    }
    return ReadEndRecord(context, observedStart);
}

void CheckEntryVerbose(const ZipEntry *entry) {
    const char *name = entry->storedName;
    uint16_t madeBy = entry->versionMadeBy;
    uint16_t host = madeBy >> 8;
    uint16_t low = madeBy & 0xFF;
    if (madeBy != 10 && madeBy != 11 && madeBy != 20 && host != 0 && host != 2 && host != 3 &&
        host != 6)
        WarnFormatted(name, "made by version %d.%d on system type %d: ", low / 10, low % 10, host);
    uint16_t needed = entry->versionNeeded;
    if (needed != 10 && needed != 11 && needed != 20)
        WarnFormatted(name, "needs unzip %d.%d on system type %d: ", (needed & 0xFF) / 10,
                      (needed & 0xFF) % 10, needed >> 8);
    if (entry->localFlags != entry->flags)
        WarnFormatted(name, "local flags = 0x%04x, central = 0x%04x: ", entry->localFlags,
                      entry->flags);
    else if (entry->flags & 0xFFF0)
        WarnFormatted(name, "undefined bits used in flags = 0x%04x: ", entry->flags);
    if (entry->method > 8) WarnFormatted(name, "unknown compression method %u: ", entry->method);
    if (entry->diskStart != 0) WarnFormatted(name, "starts on disk %u: ", entry->diskStart);
    if (entry->internalAttributes & 0xFFFE)
        WarnFormatted(name, "unknown internal attributes = 0x%04x: ", entry->internalAttributes);
    if (host != 2 && host != 3 && (entry->externalAttributes & 0xFFFFFF00))
        WarnFormatted(name, "unknown external attributes = 0x%08lx: ",
                      static_cast<unsigned long>(entry->externalAttributes));
    if (entry->localExtraLength != 0 || entry->centralExtraLength != 0) {
        if (entry->localExtra == entry->centralExtra)
            WarnFormatted(name, "has %d bytes of extra data: ", entry->localExtraLength);
        else
            WarnFormatted(name, "local extra (%d bytes) != central extra (%d bytes): ",
                          entry->localExtraLength, entry->centralExtraLength);
    }
}
