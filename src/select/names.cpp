// The two forms of a file name: the external one of the file system and the
// stored one of the archive, and the lookup of an old entry by stored name.
#include <cstring>

#include "platform/memory.h"
#include "select/select.h"
#include "select/select_internal.h"

namespace {

char emptyStoredName[1] = "";

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Past the drive prefix ("C:") and every leading separator.
const char *SkipNameRoot(const char *name) {
    const char *p = name;
    if (p[0] != 0 && p[1] == ':') p += 2;
    while (IsSeparator(*p)) ++p;
    return p;
}

// Drops the "." and ".." components of a relative name (slashes only), in
// place, so that it cannot reach above the root it is stored under: a ".."
// takes back the component before it, or is dropped at the root. A name
// that ends in a dropped component keeps the slash before it, so
// 'dir/sub/..' becomes the directory 'dir/'. Empty components at the start
// (left by './/x') are dropped too.
void DropDotComponents(char *name) {
    char *out = name;
    const char *read = name;
    while (*read) {
        const char *end = std::strchr(read, '/');
        if (!end) end = read + std::strlen(read);
        size_t length = static_cast<size_t>(end - read);
        bool single = length == 1 && read[0] == '.';
        bool dotdot = length == 2 && read[0] == '.' && read[1] == '.';
        if (dotdot && out > name) {
            --out;  // the slash after the component being taken back
            while (out > name && out[-1] != '/') --out;
        }
        if (single || dotdot || (length == 0 && out == name)) {
            read = *end ? end + 1 : end;
            continue;
        }
        std::memmove(out, read, length);
        out += length;
        read = end;
        if (*read) *out++ = *read++;
    }
    *out = 0;
}

// Each component cut to 8 bytes, a dot and 3 bytes, in upper case; the
// result is never longer than the input.
void ReduceToDosName(char *name) {
    int counter = 0;
    char *out = name;
    for (const char *read = name; *read; ++read) {
        char c = *read;
        if (c == '/') {
            *out++ = c;
            counter = 0;
        } else if (c == '.') {
            if (counter < 9) {
                *out++ = c;
                counter = 9;
            } else {
                counter = 12;
            }
        } else if (counter != 8 && counter < 12) {
            *out++ = static_cast<char>(UpperTable[static_cast<uint8_t>(c)]);
            ++counter;
        }
    }
    *out = 0;
}

}  // namespace

int16_t IsRootName(const char *name) { return *SkipNameRoot(name) == 0; }

namespace {

// The stored form of the name that starts at p (past its root): the folders
// dropped without paths, "." and ".." components dropped, and with -k the
// DOS 8.3 form. Other names keep their letters as the file system has them.
char *ShapeStoredName(const char *p, uint16_t *dosFlag) {
    if (runState.keepPaths == 0) {
        const char *slash = std::strrchr(p, '/');
        if (slash) p = slash + 1;
    }
    if (*p == 0) return emptyStoredName;
    char *copy = CopyText(p);
    if (!copy) return nullptr;
    DropDotComponents(copy);
    if (*copy != 0 && runState.dosNames != 0) {
        ReduceToDosName(copy);
        // A component such as '..x' reduces to '.', which names no file.
        DropDotComponents(copy);
    }
    if (*copy == 0) {
        FreeMemory(copy);
        return emptyStoredName;
    }
    if (dosFlag) *dosFlag = 1;
    return copy;
}

}  // namespace

char *MakeStoredName(char *name, uint16_t *dosFlag) {
    char *p = const_cast<char *>(SkipNameRoot(name));
    // The caller's own text gets slashes, so later messages quote it so.
    for (char *q = p; *q; ++q)
        if (*q == '\\') *q = '/';
    return ShapeStoredName(p, dosFlag);
}

char *MakeStoredNameOfFile(const char *name, uint16_t *dosFlag) {
    const char *p = name;
    while (*p == '/') ++p;
    return ShapeStoredName(p, dosFlag);
}

int16_t IsRootNameOfFile(const char *name) {
    while (*name == '/') ++name;
    return *name == 0;
}

char *MakeExternalName(const char *storedName) { return CopyText(storedName); }

ZipEntry *FindEntry(const char *storedName) {
    if (runState.entryCount == 0 || !runState.sortedEntries) return nullptr;
    int64_t low = 0;
    int64_t high = static_cast<int64_t>(runState.entryCount) - 1;
    while (low <= high) {
        int64_t middle = low + (high - low) / 2;
        ZipEntry *entry = runState.sortedEntries[middle];
        int r = std::strcmp(storedName, entry->storedName);
        if (r < 0)
            high = middle - 1;
        else if (r > 0)
            low = middle + 1;
        else
            return entry;
    }
    return nullptr;
}
