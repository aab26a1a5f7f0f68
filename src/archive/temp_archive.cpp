// The temporary archive and its replacement of the old one. The temporary
// archive is made unnamed in its folder where the file system allows it (a
// killed process then leaves nothing), else under a random "_Z" name made
// exclusively; either way only its owner may read it while it is written.
// Complete, it takes the old archive's owner and mode and its place in one
// rename. An archive with several links is overwritten in place instead,
// after the space for it has been reserved, the new archive keeping its
// temporary name until the copy is complete; a temporary archive on another
// file system is first copied beside the archive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "archive/archive.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "platform/temp_file.h"

namespace {

constexpr int NAME_TRIES = 100;
constexpr size_t COPY_BUFFER_SIZE = 65536;

struct TempFile {
    int handle;
    char *name;     // the name it has, or will take when it is unnamed
    bool unnamed;
};

// directory + "/" + "_Z" and six random characters; the directory may be
// null or empty (the current one).
char *AllocateTempName(const char *directory, size_t *randomAt) {
    size_t length = directory ? std::strlen(directory) : 0;
    char *name = static_cast<char *>(AllocMemory(length + 4 + RANDOM_NAME_LENGTH));
    if (!name) return nullptr;
    if (length) std::memcpy(name, directory, length);
    if (length && directory[length - 1] != '/') name[length++] = '/';
    name[length] = '_';
    name[length + 1] = 'Z';
    name[length + 2 + RANDOM_NAME_LENGTH] = '\0';
    *randomAt = length + 2;
    FillRandomName(name + *randomAt);
    return name;
}

// Makes the file: 0, ERR_MEMORY, or ERR_TEMP_FILE with file->name the last
// name tried (for the message; nothing of that name was made).
int16_t CreateTempFile(const char *directory, TempFile *file) {
    size_t randomAt = 0;
    file->name = AllocateTempName(directory, &randomAt);
    file->unnamed = false;
    if (!file->name) return ERR_MEMORY;
    file->handle = CreateUnnamedFile(directory ? directory : "");
    if (file->handle >= 0) {
        file->unnamed = true;
        return 0;
    }
    for (int attempt = 0; attempt < NAME_TRIES; ++attempt) {
        if (attempt) FillRandomName(file->name + randomAt);
        file->handle = CreateFileExclusive(file->name);
        if (file->handle >= 0) return 0;
        if (errno != EEXIST) break;  // no name in this folder can be made
    }
    return ERR_TEMP_FILE;
}

// Links an unnamed file under its name, or another random one when that is
// taken meanwhile. 0 or -1.
int NameTempFile(TempFile *file) {
    if (!file->unnamed) return 0;
    size_t randomAt = std::strlen(file->name) - RANDOM_NAME_LENGTH;
    for (int attempt = 0; attempt < NAME_TRIES; ++attempt) {
        if (attempt) FillRandomName(file->name + randomAt);
        if (LinkUnnamedFile(file->handle, file->name) == 0) {
            file->unnamed = false;
            return 0;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// The file goes: removed when it has a name, gone with its handle otherwise.
void DropTempFile(TempFile *file) {
    if (!file->unnamed) RemoveFile(file->name);
    if (file->handle >= 0) close(file->handle);
    file->handle = -1;
    FreeMemory(file->name);
    file->name = nullptr;
}

// The folder of a name: the text before its last "/", or null.
char *FolderOf(const char *name) {
    const char *slash = std::strrchr(name, '/');
    size_t length = slash ? static_cast<size_t>(slash - name) : 0;
    if (slash && length == 0) length = 1;  // the root
    char *folder = static_cast<char *>(AllocMemory(length + 1));
    if (!folder) return nullptr;
    std::memcpy(folder, name, length);
    folder[length] = '\0';
    return folder;
}

// Copies every byte of from into to, from the start; 0 or the code.
int16_t CopyWholeFile(int from, int to, int64_t length) {
    uint8_t *buffer = static_cast<uint8_t *>(AllocMemory(COPY_BUFFER_SIZE));
    if (!buffer) return ERR_MEMORY;
    int16_t outcome = 0;
    for (int64_t at = 0; at < length && outcome == 0; at += COPY_BUFFER_SIZE) {
        size_t count = length - at < static_cast<int64_t>(COPY_BUFFER_SIZE) ? static_cast<size_t>(length - at)
                                                                            : COPY_BUFFER_SIZE;
        if (ReadAllAt(from, buffer, count, at) != 0) outcome = ERR_READ;
        else if (WriteAllAt(to, buffer, count, at) != 0) outcome = ERR_WRITE;
    }
    FreeMemory(buffer);
    if (outcome == 0 && (ftruncate(to, length) != 0 || fsync(to) != 0)) outcome = ERR_WRITE;
    return outcome;
}

void GiveOwnerAndMode(int handle, bool existed, const struct stat &old) {
    if (!existed) {
        fchmod(handle, NewFileMode());
        return;
    }
    FileIdentity identity = {};
    identity.owner = old.st_uid;
    identity.group = old.st_gid;
    identity.mode = old.st_mode;
    TakeOverOwnerAndMode(handle, identity);
}

// The finished file under its name, renamed over the archive; on a failure
// it goes. 0, the errno of a failed rename in *renameError, or a code.
int16_t RenameOver(TempFile *file, const char *archiveName, int *renameError) {
    *renameError = 0;
    if (NameTempFile(file) != 0) {
        DropTempFile(file);
        return ERR_TEMP_FILE;
    }
    if (RenameFile(file->name, archiveName) != 0) {
        *renameError = errno;
        DropTempFile(file);
        return ERR_CREATE;
    }
    file->unnamed = true;  // the name is the archive's now
    DropTempFile(file);
    return 0;
}

// The temporary archive lies on another file system: a copy of it beside the
// archive takes the archive's place. The archive is untouched on a failure.
int16_t PlaceThroughCopyBeside(TempFile *first, const char *archiveName, bool existed, const struct stat &old) {
    char *folder = FolderOf(archiveName);
    if (!folder) return ERR_MEMORY;
    TempFile second;
    int16_t result = CreateTempFile(folder[0] ? folder : nullptr, &second);
    FreeMemory(folder);
    if (result != 0) {
        FreeMemory(second.name);
        return result;
    }
    struct stat status;
    result = fstat(first->handle, &status) == 0 ? CopyWholeFile(first->handle, second.handle, status.st_size)
                                                : static_cast<int16_t>(ERR_READ);
    if (result != 0) {
        DropTempFile(&second);
        return result;
    }
    GiveOwnerAndMode(second.handle, existed, old);
    int renameError;
    return RenameOver(&second, archiveName, &renameError);
}

// Several links must all see the new archive, so it is copied into the old
// file. The space is reserved first: a full disk fails before anything of
// the old archive is overwritten. While the old file holds part of each,
// the new archive is whole only under a name of its own, which it takes
// before the first byte is overwritten: a process killed during the copy
// leaves it there. A failed copy keeps it there, and a warning says so.
int16_t CopyIntoArchive(TempFile *temp, const char *archiveName) {
    struct stat status;
    if (fstat(temp->handle, &status) != 0) return ERR_READ;
    // Opened without waiting, and asked on the handle what it is: a name
    // swapped for a FIFO since the archive was read is refused, never
    // waited on, and nothing but a regular file is written over.
    int archive = open(archiveName, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (archive < 0) return errno == ENXIO ? ERR_ARGUMENTS : ERR_CREATE;
    struct stat target;
    if (fstat(archive, &target) != 0 || !S_ISREG(target.st_mode)) {
        close(archive);
        return ERR_ARGUMENTS;
    }
    int flags = fcntl(archive, F_GETFL);
    if (flags < 0 || fcntl(archive, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(archive);
        return ERR_CREATE;
    }
    if (ReserveFileSpace(archive, status.st_size) != 0) {
        close(archive);
        return ERR_WRITE;
    }
    if (NameTempFile(temp) != 0) {
        close(archive);
        return ERR_TEMP_FILE;
    }
    int16_t result = CopyWholeFile(temp->handle, archive, status.st_size);
    close(archive);
    if (result == 0) return 0;
    Warn("new zip file left as: ", temp->name);
    temp->unnamed = true;  // kept: not removed with the handle
    return result;
}

}  // namespace

int16_t OpenTempArchive(char **failedName) {
    *failedName = nullptr;
    TempFile file;
    int16_t result = CreateTempFile(runState.tempDirectory, &file);
    if (result != 0) {
        *failedName = file.name;
        return result;
    }
    runState.outputFile = OpenStreamOnHandle(file.handle);
    if (!runState.outputFile) {
        file.handle = -1;  // closed with the stream that could not be made
        DropTempFile(&file);
        return ERR_MEMORY;
    }
    runState.tempName = file.name;
    runState.tempUnnamed = file.unnamed ? 1 : 0;
    return 0;
}

void DiscardTempArchive() {
    if (runState.outputFile) CloseStream(runState.outputFile);
    runState.outputFile = nullptr;
    if (runState.tempName && !runState.tempUnnamed) RemoveFile(runState.tempName);
    FreeMemory(runState.tempName);
    runState.tempName = nullptr;
    runState.tempUnnamed = 0;
}

int16_t PlaceTempArchive() {
    const char *archiveName = runState.archiveName;
    Stream *stream = runState.outputFile;
    TempFile temp = {StreamHandle(stream), runState.tempName, runState.tempUnnamed != 0};
    // Written out before it takes a name that a reader may open.
    if (FlushStream(stream) != 0 || fsync(temp.handle) != 0) return ERR_TEMP_FILE;

    // From here the file is this routine's to keep or drop.
    temp.handle = dup(temp.handle);
    CloseStream(stream);
    runState.outputFile = nullptr;
    runState.tempName = nullptr;
    runState.tempUnnamed = 0;
    if (temp.handle < 0) {
        if (!temp.unnamed) RemoveFile(temp.name);
        FreeMemory(temp.name);
        return ERR_TEMP_FILE;
    }

    struct stat old;
    bool existed = stat(archiveName, &old) == 0;
    int16_t result;
    if (existed && old.st_nlink > 1) {
        result = CopyIntoArchive(&temp, archiveName);
        DropTempFile(&temp);
        return result;
    }
    GiveOwnerAndMode(temp.handle, existed, old);
    int renameError = 0;
    // Renamed, the temporary file is gone or the archive's: keep a copy of
    // the handle for the copy beside the archive.
    TempFile kept = temp;
    kept.handle = dup(temp.handle);
    kept.name = CopyText(temp.name);
    result = RenameOver(&temp, archiveName, &renameError);
    if (result == ERR_CREATE && renameError == EXDEV && kept.handle >= 0 && kept.name)
        result = PlaceThroughCopyBeside(&kept, archiveName, existed, old);
    if (kept.handle >= 0) close(kept.handle);
    FreeMemory(kept.name);
    return result;
}
