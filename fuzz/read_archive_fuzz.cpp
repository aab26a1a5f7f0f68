// Fuzz target: ReadArchive on any bytes, in normal mode and both repair
// modes with the verbose checks on, then the entries it accepted copied the
// way an update copies them. Nothing may crash, read out of bounds, leak or
// hang.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "archive/archive.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "run_state.h"
#include "select/select.h"

namespace {

char archivePath[256];

void RemoveArchiveFile() { unlink(archivePath); }

bool PrepareArchiveFile() {
    if (archivePath[0]) return true;
    const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::snprintf(archivePath, sizeof archivePath, "%s/pzip-fuzz-XXXXXX", base);
    int handle = mkstemp(archivePath);
    if (handle < 0) return false;
    close(handle);
    atexit(RemoveArchiveFile);
    return true;
}

void ReleaseArchiveState() {
    ReleaseEntryList();
    FreeMemory(runState.sortedEntries);
    runState.sortedEntries = nullptr;
    FreeMemory(runState.archiveComment);
    runState.archiveComment = nullptr;
    runState.archiveCommentLength = 0;
}

void CopyAcceptedEntries() {
    Stream *input = OpenStream(archivePath, "rb");
    Stream *output = OpenStream("/dev/null", "wb");
    if (input && output) {
        runState.outputOffset = 0;
        for (ZipEntry *entry = runState.entryList; entry; entry = entry->next)
            if (CopyEntry(entry, input, output) != 0) break;
    }
    if (input) CloseStream(input);
    if (output) CloseStream(output);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!PrepareArchiveFile()) return 0;
    FILE *file = std::fopen(archivePath, "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    for (int16_t fixLevel = 0; fixLevel <= 2; ++fixLevel) {
        runState.archiveName = archivePath;
        runState.fixLevel = fixLevel;
        runState.verbosity = 1;
        runState.showMessages = 0;
        runState.dosNames = fixLevel == 2;
        if (ReadArchive() == 0) CopyAcceptedEntries();
        ReleaseArchiveState();
    }
    runState.archiveName = nullptr;
    return 0;
}
