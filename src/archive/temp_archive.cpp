// The temporary archive and its final replacement of the old one, and the
// archive's permission bits kept across that replacement.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive/archive.h"
#include "platform/file_ops.h"
#include "platform/memory.h"

namespace {

const size_t COPY_BUFFER_SIZE = 8192;

// True when nothing of that name exists: a name that exists in any form
// (a dangling link included) or cannot be examined is taken.
bool NameIsFree(const char *name) {
    struct stat status;
    if (lstat(name, &status) == 0) return false;
    return errno == ENOENT;
}

// Copies the temporary archive over the archive, for an archive with more
// than one link (all of them must see the new archive) and for a temporary
// directory on another file system.
int16_t CopyOverArchive(const char *archiveName, const char *tempName) {
    Stream *input = OpenStream(tempName, "rb");
    if (!input) return ERR_TEMP_FILE;
    Stream *output = OpenStream(archiveName, "wb");
    if (!output) {
        CloseStream(input);
        return ERR_CREATE;
    }
    int16_t outcome = 0;
    uint8_t *buffer = static_cast<uint8_t *>(AllocMemory(COPY_BUFFER_SIZE));
    if (!buffer) {
        outcome = ERR_MEMORY;
    } else {
        for (;;) {
            size_t got = ReadStream(buffer, COPY_BUFFER_SIZE, input);
            if (got == 0) {
                if (StreamHasError(input)) outcome = ERR_READ;
                break;
            }
            if (WriteStream(buffer, got, output) != got) {
                outcome = ERR_TEMP_FILE;
                break;
            }
        }
        FreeMemory(buffer);
    }
    CloseStream(input);
    int closed = CloseStream(output);
    if (closed == 0 && outcome == 0) {
        RemoveFile(tempName);
        return 0;
    }
    // The complete new archive is still there under its temporary name.
    RemoveFile(archiveName);
    if (outcome == ERR_MEMORY || outcome == ERR_READ) return outcome;
    return ERR_WRITE;
}

}  // namespace

char *MakeTempName() {
    const char *directory = runState.tempDirectory;
    size_t directoryLength = directory ? std::strlen(directory) : 0;
    char *name = static_cast<char *>(AllocMemory(directoryLength + 12));
    if (!name) return nullptr;
    name[0] = '\0';
    if (directory) {
        std::memcpy(name, directory, directoryLength + 1);
        if (directoryLength == 0 || directory[directoryLength - 1] != '/') std::strcat(name, "/");
    }
    size_t start = std::strlen(name);
    std::snprintf(name + start, 9, "_Z%06u", static_cast<unsigned>(getpid() % 1000000));
    // The digits first, then the first of them replaced by a to z.
    for (int candidate = 0; candidate < 27; ++candidate) {
        if (candidate > 0) name[start + 2] = static_cast<char>('a' + candidate - 1);
        if (NameIsFree(name)) return name;
    }
    FreeMemory(name);
    return nullptr;
}

Stream *CreateTempArchive(const char *tempName) { return CreateStreamExclusive(tempName); }

int16_t ReplaceArchive(const char *archiveName, const char *tempName) {
    struct stat status;
    bool copyNeeded = stat(archiveName, &status) == 0 && status.st_nlink > 1;
    if (!copyNeeded) {
        // One step: the old archive stays in place until the new one takes
        // its name, so a failure here loses neither.
        if (RenameFile(tempName, archiveName) == 0) return 0;
        if (errno != EXDEV) return ERR_CREATE;
    }
    return CopyOverArchive(archiveName, tempName);
}

uint16_t GetFileMode(const char *path) {
    struct stat status;
    if (stat(path, &status) != 0) return 0;
    return static_cast<uint16_t>(status.st_mode & 0xFFFF);
}

void SetFileMode(const char *path, uint16_t mode) {
    // Every permission bit of the old archive, so that neither a read-only
    // archive nor a private one changes its mode through an update.
    chmod(path, static_cast<mode_t>(mode & 0777));
}
