// The directory listing of this platform, in the shape of the DOS one the
// file selection expects: each name with its status, "." and ".." never
// listed, no system files and no volume label. Entries come sorted by name
// in byte order, so the same tree always gives the same archive.
#ifndef PZIP_PLATFORM_DIR_LISTING_H
#define PZIP_PLATFORM_DIR_LISTING_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "run_state.h"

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
    char *name;            // owned by the listing
    // A hidden name listed only to be counted (LIST_MARK_HIDDEN): never
    // examined.
    bool hidden;
    // The name is a symbolic link (whether or not the status followed it).
    bool isLink;
    // The status the listing took of the name (a link followed), so that
    // the scan need not ask again; examined is false when it could not be
    // taken (the scan asks again then, to learn why).
    bool examined;
    FileIdentity status;
};

struct DirListing {
    ListedEntry *entries;
    uint32_t count;
    uint32_t capacity;
};

// What a listing takes (ListDirectory's options, or-ed together; 0 lists
// no hidden name and follows links).
enum : uint32_t {
    LIST_HIDDEN = 1,       // hidden names listed as any other
    LIST_OWN_STATUS = 2,   // a symbolic link listed with its own status, never followed
    LIST_MARK_HIDDEN = 4,  // without LIST_HIDDEN: hidden names listed, marked hidden, not examined
};

// Lists the directory path. Symbolic links are followed (a link to a file is
// listed with that file's status) unless LIST_OWN_STATUS. Every other name
// is listed too: whatever is neither a regular file nor a directory,
// dangling links and names that cannot be examined (these not examined).
// Hidden entries (names that begin with ".") are listed only with
// LIST_HIDDEN (or, marked, with LIST_MARK_HIDDEN). Returns 0, -1 when the
// directory cannot be read (errno tells why), or ERR_MEMORY; on a failure
// the listing is left empty. Release a listing with ReleaseListing in any
// case.
int16_t ListDirectory(const char *path, uint32_t options, DirListing *listing);
void ReleaseListing(DirListing *listing);

// Whether the listing of the directory path would hold an entry of exactly
// the bytes of name (no "/" in it, not "." or ".."), asked of that name
// alone: listing a large folder to find one plain name cost more than the
// rest of a run that adds it. NAME_LISTED or NAME_NOT_LISTED; -1 when the
// directory cannot be read (errno tells why, as for ListDirectory); or
// NAME_UNSURE, for the listing to tell, where a look-up could find the
// file under other letters (a file system or folder that folds case, or
// one not known not to) or fails for another reason.
enum : int16_t { NAME_NOT_LISTED = 0, NAME_LISTED = 1, NAME_UNSURE = 2 };
int16_t FindListedName(const char *path, const char *name);

// The DOS attribute byte of a file whose mode is known: 0x10 for a
// directory, 0x20 for a regular file, 0x01 when it cannot be written, 0x02
// when its name begins with "."; writable: whether this process may write it.
uint8_t MakeDosAttributes(uint32_t mode, const char *path, bool writable);

// A status as the system gives it, in the form the run keeps.
void ReadFileIdentity(const struct stat &status, FileIdentity *identity);

// The volume label of a drive (0 for the current one). This platform has
// none: always false.
bool FindVolumeLabel(char drive, char *name, size_t size, uint32_t *dosDateTime,
                     uint8_t *attributes);

#endif
