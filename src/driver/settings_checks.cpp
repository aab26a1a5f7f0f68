// The checks on the settings once every word has been read.
#include <cstring>

#include "driver/pipeline.h"
#include "platform/memory.h"
#include "run_state.h"

namespace {

// The directory part of the archive name: before its last "/", else before
// its last "\", else up to and including its last ":"; null when it has none.
// Returns false when memory is short.
bool TakeTempDirectoryFromArchive() {
    const char *name = runState.archiveName;
    if (!name) return true;
    const char *cut = std::strrchr(name, '/');
    if (!cut) cut = std::strrchr(name, '\\');
    size_t length;
    if (cut) {
        length = static_cast<size_t>(cut - name);
    } else {
        cut = std::strrchr(name, ':');
        if (!cut) return true;
        length = static_cast<size_t>(cut - name) + 1;
    }
    char *directory = static_cast<char *>(AllocMemory(length + 1));
    if (!directory) return false;
    std::memcpy(directory, name, length);
    directory[length] = '\0';
    runState.tempDirectory = directory;
    return true;
}

}  // namespace

// -9 tries every file, and a list of no suffix ("-n :") stores none by name.
const char *SuffixesInForce(const char *suffixes, int16_t level) {
    if (!suffixes || level == 9 || std::strcmp(suffixes, ";") == 0 || std::strcmp(suffixes, ":") == 0) return nullptr;
    return suffixes;
}

void CheckSettingsAfterWords() {
    if (!runState.storeSuffixes) {
        FailRun(ERR_ARGUMENTS, "missing suffix list");
        return;
    }
    runState.storeSuffixes = SuffixesInForce(runState.storeSuffixes, runState.compressionLevel);

    if (runState.action == ACTION_DELETE &&
        (runState.defaultMethod != -1 || runState.moveFiles || runState.recurse ||
         runState.commentEntries || runState.replaceComment)) {
        FailRun(ERR_ARGUMENTS, "invalid option(s) used with -d");
        return;
    }
    if (runState.entryCount == 0 && (runState.action != ACTION_ADD || runState.growInPlace))
        Warn(runState.archiveName ? runState.archiveName : "", " not found or empty");

    if (!runState.tempDirectory && !TakeTempDirectoryFromArchive())
        FailRun(ERR_MEMORY, "was processing arguments");
}
