// The first steps of the update pipeline: which old entries are replaced or
// deleted, which are up to date, which found files are added, and whether
// the run has anything to do at all.
#include <cstring>

#include "driver/pipeline.h"
#include "driver/pipeline_internal.h"
#include "platform/memory.h"
#include "run_state.h"
#include "select/select.h"

namespace {

// Patterns after the names leave nameState at NAMES_PATTERNS as well; only a
// run that never read a name works on the old entries alone.
bool NoNamesGiven() {
    return !runState.namesGiven &&
           (runState.nameState == NAMES_ARCHIVE_READ || runState.nameState == NAMES_PATTERNS);
}

// Without names, update and freshen work on the old entries themselves,
// narrowed by the include and exclude patterns.
void SelectWithoutNames() {
    if (!NoNamesGiven()) return;
    if (runState.action != ACTION_UPDATE && runState.action != ACTION_FRESHEN) return;
    for (ZipEntry *entry = runState.entryList; entry; entry = entry->next)
        entry->selected = runState.patternCount == 0 ? 1 : (IsWanted(entry->storedName) ? 1 : 0);
}

// An entry stays selected when its file exists, passes the date filter and,
// for update and freshen, is newer than the entry (a link kept as a link by
// its own time, not its target's).
void SettleSelectedEntries() {
    runState.selectedCount = 0;
    for (ZipEntry *entry = runState.entryList; entry; entry = entry->next) {
        if (!entry->selected) continue;
        if (runState.action == ACTION_DELETE) {
            ++runState.selectedCount;
            continue;
        }
        // The scan's status of the file stands for a new one.
        int64_t fileSeconds = entry->foundExamined ? entry->foundTime : -1;
        uint32_t fileTime = entry->foundExamined ? DosTimeOf(entry->foundTime)
                                                 : GetFileInfo(entry->externalName, nullptr, nullptr, &fileSeconds, KeepsLinks());
        if (fileTime != 0 && PassesDateFilter(fileTime, fileSeconds)) {
            if (runState.action == ACTION_ADD || FileIsNewer(entry, fileTime, fileSeconds)) {
                ++runState.selectedCount;
            } else {
                entry->selected = 0;
                entry->upToDate = 1;
            }
        } else {
            entry->selected = 0;
            entry->upToDate = 0;
        }
    }
}

// Delete and freshen add nothing; a file that cannot be examined or is older
// than the date filter is not added (the archive itself never got here).
void SettleFoundFiles() {
    FoundFile *record = runState.foundList;
    while (record) {
        bool drop = runState.action == ACTION_DELETE || runState.action == ACTION_FRESHEN;
        if (!drop) {
            int64_t fileSeconds = record->examined ? record->modifyTime : -1;
            uint32_t fileTime = record->examined ? DosTimeOf(record->modifyTime)
                                                 : GetFileInfo(record->externalName, nullptr, nullptr, &fileSeconds, KeepsLinks());
            if (fileTime == 0) LeaveOut(LEFT_OUT_UNREADABLE, record->externalName);
            drop = fileTime == 0 || !PassesDateFilter(fileTime, fileSeconds);
        }
        record = drop ? ReleaseFoundFile(record) : record->next;
    }
}

}  // namespace

bool OldArchiveHasContent() { return runState.entryList != nullptr || runState.preambleLength != 0; }

int16_t SelectWork() {
    SelectWithoutNames();

    int16_t result = CheckDuplicates();
    if (result == ERR_ARGUMENTS) return FailPipeline(ERR_ARGUMENTS, "cannot repeat names in zip file");
    if (result != 0) return FailPipeline(result, "was processing list of files");

    FreeMemory(runState.sortedEntries);
    runState.sortedEntries = nullptr;

    CheckSettingsAfterWords();
    if (runState.runError != 0) return EndFailedPipeline();

    SettleSelectedEntries();
    SettleFoundFiles();
    return 0;
}

bool NothingToDo() {
    return runState.selectedCount == 0 && runState.foundList == nullptr &&
           (runState.entryList == nullptr ||
            !(runState.oldAsLatest || runState.fixLevel || runState.replaceComment));
}

int16_t EndWithNothingToDo() {
    bool quietEnd = (runState.testArchive && OldArchiveHasContent()) ||
                    runState.action == ACTION_UPDATE || runState.action == ACTION_FRESHEN;
    if (quietEnd) {
        RunFinishingSteps();
        return runState.unreadLeftOut ? ERR_NOT_FOUND : 0;
    }
    if (runState.entryList == nullptr && (runState.oldAsLatest || runState.fixLevel))
        return FailPipeline(ERR_MISSING_ZIP, runState.archiveName);
    return FailPipeline(ERR_NOTHING_TO_DO, runState.archiveName);
}
