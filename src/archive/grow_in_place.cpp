// Growing an archive in place writes new entries over its old directory. The
// old directory and end record are kept in memory first, so that a run that
// fails or is cancelled puts the archive back byte for byte: cut to its old
// length, the old tail written where it stood (space the file already has).
// A process killed meanwhile leaves the old entries and every new entry it
// finished in front of the old directory's remains, which a repair (-F)
// reads back.
#include <sys/stat.h>
#include <unistd.h>

#include "archive/archive.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "platform/temp_file.h"

int16_t KeepArchiveTail(Stream *archive) {
    struct stat status;
    if (fstat(StreamHandle(archive), &status) != 0) return ERR_READ;
    int64_t start = runState.centralStart;
    if (status.st_size < start) return ERR_UNEXPECTED_EOF;
    int64_t length = status.st_size - start;
    if (length > UINT32_MAX) return ERR_TOO_BIG;
    uint8_t *tail = static_cast<uint8_t *>(AllocMemory(static_cast<size_t>(length)));
    if (!tail) return ERR_MEMORY;
    PrefaultMemory(tail, static_cast<size_t>(length));
    if (ReadAllAt(StreamHandle(archive), tail, static_cast<size_t>(length), start) != 0) {
        FreeMemory(tail);
        return ERR_READ;
    }
    runState.growTail = tail;
    runState.growTailLength = static_cast<uint32_t>(length);
    return 0;
}

void ReleaseArchiveTail() {
    FreeMemory(runState.growTail);
    runState.growTail = nullptr;
    runState.growTailLength = 0;
}

void RestoreGrownArchive() {
    Stream *output = runState.outputFile;
    runState.outputFile = nullptr;
    if (!output) return;
    // What the stream still holds is part of the new entries: dropped, never
    // written after the old tail.
    DiscardStreamOutput(output);
    int handle = StreamHandle(output);
    if (runState.growTail) {
        int64_t start = runState.centralStart;
        // Results are not looked at: the run is failing with its first code.
        if (ftruncate(handle, start + runState.growTailLength) == 0 &&
            WriteAllAt(handle, runState.growTail, runState.growTailLength, start) == 0)
            fsync(handle);
    }
    CloseStream(output);
    ReleaseArchiveTail();
}
