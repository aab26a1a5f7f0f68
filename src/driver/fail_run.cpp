// The one way a run ends in error (FailRun), and warnings. FailRun records
// the first code, logs and shows it, cleans up the half-written output and
// releases the run's names and lists, so that every caller can simply return.
#include <cstdio>
#include <cstring>

#include "archive/archive.h"
#include "driver/entry_pool.h"
#include "driver/driver.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "platform/message_box.h"
#include "run_state.h"
#include "select/select.h"

namespace {

const char alertCaption[] = "Pelkorn ZIP Alert";

// Room for the longest message and a context as long as any path.
constexpr size_t messageRoom = 4352;

// True when the output being written is the archive itself (growing in
// place). The names are compared as texts too, so that a separate buffer
// holding the archive's name is never taken for a temporary file and removed.
bool IsArchiveItself(const char *tempName) {
    const char *archive = runState.archiveName;
    return tempName == archive || (archive && std::strcmp(tempName, archive) == 0);
}

void ForgetTempName() {
    if (runState.tempName != runState.archiveName) FreeMemory(runState.tempName);
    runState.tempName = nullptr;
}

// A grown archive is put back as it was; a temporary archive goes.
void CleanUpOutput() {
    if (!runState.tempName) return;
    if (IsArchiveItself(runState.tempName)) {
        RestoreGrownArchive();
        ForgetTempName();
    } else {
        DiscardTempArchive();
    }
}

}  // namespace

void FailRun(int16_t code, const char *context) {
    if (runState.failCount++ != 0) return;
    // The workers stop before anything they read is released.
    StopRunPool();
    runState.runError = code;

    char text[messageRoom];
    std::snprintf(text, sizeof text, "ZIP error: %s (%s)\n", ErrorMessage(code), context ? context : "");
    if (runState.logErrorLine) runState.logErrorLine(text);
    if (runState.showMessages) ShowMessageBox(alertCaption, text);

    CleanUpOutput();
    FreeMemory(runState.tempDirectory);
    runState.tempDirectory = nullptr;
    FreeMemory(runState.archiveName);
    runState.archiveName = nullptr;

    // A structure error leaves the lists as they are; the entry point
    // releases them when the call ends.
    if (code == ERR_STRUCTURE) return;
    for (FoundFile *record = runState.foundList; record;) record = ReleaseFoundFile(record);
    ReleaseEntryList();
}

void FailIncomplete(const char *context) { FailRun(ERR_INCOMPLETE, context); }

void Warn(const char *first, const char *second) {
    if (!runState.showMessages) return;
    char text[messageRoom];
    std::snprintf(text, sizeof text, "Pelkorn warning: %s%s", first ? first : "", second ? second : "");
    ShowMessageBox(alertCaption, text);
}
