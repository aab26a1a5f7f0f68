// What an entry the run makes says about the system it was made on: made
// by Unix with the file's whole mode beside the DOS attribute byte, the
// UTF-8 flag for names that need it, and the extra fields. These are built
// in this one place so that their order holds in both headers: a ZIP64
// field (0x0001) first when the entry needs one (the record writers put it
// ahead of these fields, once its values are known), then the extended
// timestamp (0x5455) with the modification time in UTC seconds, which lets
// a reader give back the same instant in any time zone. With -k the entry
// keeps the DOS form: made by DOS, the attribute byte alone, no extra field.
// With the "extra-fields" setting off, an entry carries none at all.
#include <cstring>
#include <initializer_list>

#include "archive/archive.h"
#include "platform/memory.h"

namespace {

constexpr uint16_t MADE_BY_UNIX = (3 << 8) | 20;  // host 3, version 2.0
constexpr uint16_t MADE_BY_DOS = 20;
constexpr uint16_t FLAG_UTF8_NAME = 1 << 11;
constexpr uint16_t TAG_EXTENDED_TIME = 0x5455;
constexpr uint8_t TIME_FLAG_MODIFIED = 0x01;
// Tag, length, flags and the four bytes of the time.
constexpr uint16_t EXTENDED_TIME_LENGTH = 9;

// The length of the UTF-8 sequence at p (1 to 4), or 0 when it is not one:
// overlong forms, surrogates and code points past U+10FFFF are not.
int SequenceLength(const uint8_t *p) {
    uint8_t lead = p[0];
    if (lead < 0x80) return 1;
    int length;
    uint32_t point;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07u;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;  // the terminating 0 stops here too
        point = (point << 6) | (p[i] & 0x3Fu);
    }
    if (length == 3 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) return 0;
    if (length == 4 && (point < 0x10000 || point > 0x10FFFF)) return 0;
    return length;
}

// The fields that carry a file's times: the extended timestamp, the NTFS
// times and the old Unix field.
bool CarriesTimes(uint16_t tag) { return tag == TAG_EXTENDED_TIME || tag == 0x000A || tag == 0x5855; }

// Takes the time fields out of a block of extra fields in place and gives
// its new length. A field whose length runs past the block ends the walk:
// the rest is kept as it is.
uint16_t RemoveTimeFields(uint8_t *block, uint16_t length) {
    uint32_t read = 0;
    uint32_t kept = 0;
    while (length - read >= 4) {
        uint16_t tag = static_cast<uint16_t>(block[read] | block[read + 1] << 8);
        uint32_t size = 4u + static_cast<uint32_t>(block[read + 2] | block[read + 3] << 8);
        if (size > length - read) break;
        if (!CarriesTimes(tag)) {
            std::memmove(block + kept, block + read, size);
            kept += size;
        }
        read += size;
    }
    std::memmove(block + kept, block + read, length - read);
    return static_cast<uint16_t>(kept + (length - read));
}

// An entry that replaces an old one keeps the old extra fields in the DOS
// form, but not their times: those were the old file's, and readers would
// give them to the new one.
void DropOldTimeFields(ZipEntry *entry) {
    bool shared = entry->localExtraLength != 0 && entry->centralExtra == entry->localExtra;
    // A block emptied is released at once: a length of 0 owns nothing.
    if (entry->localExtraLength != 0) {
        entry->localExtraLength = RemoveTimeFields(entry->localExtra, entry->localExtraLength);
        if (entry->localExtraLength == 0) {
            if (!shared) ReleaseEntryBuffer(entry, entry->localExtra);
            entry->localExtra = nullptr;
        }
    }
    if (shared) {
        entry->centralExtraLength = entry->localExtraLength;
    } else if (entry->centralExtraLength != 0) {
        entry->centralExtraLength = RemoveTimeFields(entry->centralExtra, entry->centralExtraLength);
    } else {
        return;
    }
    if (entry->centralExtraLength == 0) {
        ReleaseEntryBuffer(entry, entry->centralExtra);
        entry->centralExtra = nullptr;
    }
}

}  // namespace

bool NeedsUtf8Flag(const char *name) {
    bool high = false;
    for (const uint8_t *p = reinterpret_cast<const uint8_t *>(name); *p;) {
        int length = SequenceLength(p);
        if (length == 0) return false;
        if (length > 1) high = true;
        p += length;
    }
    return high;
}

int16_t DescribeNewEntry(ZipEntry *entry, uint32_t attributes, int64_t unixTime) {
    if (runState.dosNames) {
        entry->versionMadeBy = MADE_BY_DOS;
        entry->externalAttributes = attributes & 0xFF;
        if (runState.settings.noExtraFields)
            DropEntryExtras(entry);
        else
            DropOldTimeFields(entry);
        return 0;
    }
    entry->versionMadeBy = MADE_BY_UNIX;
    entry->externalAttributes = attributes;
    if (NeedsUtf8Flag(entry->storedName)) {
        entry->flags |= FLAG_UTF8_NAME;
        entry->localFlags |= FLAG_UTF8_NAME;
    }
    return BuildNewEntryExtras(entry, unixTime);
}

void DropEntryExtras(ZipEntry *entry) {
    if (entry->localExtraLength != 0) ReleaseEntryBuffer(entry, entry->localExtra);
    if (entry->centralExtraLength != 0 && entry->centralExtra != entry->localExtra)
        ReleaseEntryBuffer(entry, entry->centralExtra);
    entry->localExtra = nullptr;
    entry->centralExtra = nullptr;
    entry->localExtraLength = 0;
    entry->centralExtraLength = 0;
}

int16_t BuildNewEntryExtras(ZipEntry *entry, int64_t unixTime) {
    DropEntryExtras(entry);
    // "extra-fields" off: the DOS field alone carries the time (a zip64
    // field, which the record writers add where a size needs it, is the
    // one field such an entry may still get).
    if (runState.settings.noExtraFields) return 0;
    // The four bytes are read as unsigned by some readers and as signed by
    // others, which fall back on the DOS time when the value is negative: a
    // time before 1970 or past 2106 would be misread, so only the DOS time
    // carries it.
    if (unixTime < 0 || unixTime > static_cast<int64_t>(UINT32_MAX)) return 0;
    uint8_t *local = static_cast<uint8_t *>(AllocMemory(EXTENDED_TIME_LENGTH));
    uint8_t *central = static_cast<uint8_t *>(AllocMemory(EXTENDED_TIME_LENGTH));
    if (!local || !central) {
        FreeMemory(local);
        FreeMemory(central);
        return ERR_MEMORY;
    }
    // The central form of this field carries the modification time alone,
    // so both headers hold the same bytes.
    for (uint8_t *field : {local, central}) {
        PutU16(field, TAG_EXTENDED_TIME);
        PutU16(field + 2, EXTENDED_TIME_LENGTH - 4);
        field[4] = TIME_FLAG_MODIFIED;
        PutU32(field + 5, static_cast<uint32_t>(unixTime));
    }
    entry->localExtra = local;
    entry->localExtraLength = EXTENDED_TIME_LENGTH;
    entry->centralExtra = central;
    entry->centralExtraLength = EXTENDED_TIME_LENGTH;
    return 0;
}
