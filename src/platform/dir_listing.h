// The directory listing of this platform, in the shape of the DOS one the
// file selection expects: each name with a DOS attribute byte, "." and ".."
// never listed, no system files and no volume label. Entries come sorted by
// name in byte order, so the same tree always gives the same archive.
#ifndef PZIP_PLATFORM_DIR_LISTING_H
#define PZIP_PLATFORM_DIR_LISTING_H

#include <cstddef>
#include <cstdint>

// DOS attribute bits.
enum : uint8_t {
    DOS_READ_ONLY = 0x01,
    DOS_HIDDEN = 0x02,
    DOS_SYSTEM = 0x04,
    DOS_VOLUME_LABEL = 0x08,
    DOS_DIRECTORY = 0x10,
    DOS_ARCHIVE = 0x20
};

struct ListedEntry {
    char *name;          // owned by the listing
    uint8_t attributes;  // DOS attribute byte
};

struct DirListing {
    ListedEntry *entries;
    uint32_t count;
    uint32_t capacity;
};

// Lists the directory path. Symbolic links are followed (a link to a file is
// listed as that file). Every other name is listed too, with the attribute
// byte 0: whatever is neither a regular file nor a directory, dangling
// links, names that cannot be examined. Hidden entries (names that begin
// with ".") are listed only when includeHidden is set. Returns 0, -1 when
// the directory cannot be read (errno tells why), or ERR_MEMORY; on a
// failure the listing is left empty. Release a listing with ReleaseListing
// in any case.
int16_t ListDirectory(const char *path, bool includeHidden, DirListing *listing);
void ReleaseListing(DirListing *listing);

// The DOS attribute byte of a file: 0x10 for a directory, 0x20 for a regular
// file, 0x01 when it cannot be written, 0x02 when its name begins with ".".
// False when the file cannot be examined.
bool QueryDosAttributes(const char *path, uint8_t *attributes);

// The volume label of a drive (0 for the current one). This platform has
// none: always false.
bool FindVolumeLabel(char drive, char *name, size_t size, uint32_t *dosDateTime,
                     uint8_t *attributes);

#endif
