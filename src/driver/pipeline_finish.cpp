// The end of every run that gets there without an error: the archive given
// the time of its newest entry, the run's names released, moved files
// deleted from disk, both lists emptied.
#include "archive/archive.h"
#include "driver/pipeline.h"
#include "driver/pipeline_internal.h"
#include "platform/memory.h"
#include "run_state.h"
#include "select/select.h"

void ReleaseArchiveComment() {
    // The caller's comment belongs to the caller's record, not to the run.
    if (runState.archiveComment != runState.callerComment) FreeMemory(runState.archiveComment);
    runState.archiveComment = nullptr;
    runState.archiveCommentLength = 0;
}

namespace {

void StampWithNewestEntry() {
    if (!runState.oldAsLatest || !runState.archiveName) return;
    if (!runState.entryList) {
        Warn("zip file is empty, can't make it as old as latest entry", "");
        return;
    }
    uint32_t newest = 0;
    for (ZipEntry *entry = runState.entryList; entry; entry = entry->next)
        if (entry->dosDateTime > newest) newest = entry->dosDateTime;
    // Old entries copied as they are may be later than SOURCE_DATE_EPOCH:
    // the archive's own time is lowered to it all the same.
    const RunSettings &settings = runState.settings;
    if (settings.timeLimitGiven && !settings.fixedTimeGiven) {
        uint32_t limit = ExactDosTimeOf(settings.timeLimit);
        if (limit != 0 && newest > limit) newest = limit;
    }
    StampFileTime(runState.archiveName, newest);
}

}  // namespace

void RunFinishingSteps() {
    StampWithNewestEntry();
    FreeMemory(runState.tempDirectory);
    runState.tempDirectory = nullptr;
    FreeMemory(runState.archiveName);
    runState.archiveName = nullptr;
    if (runState.moveFiles) DeleteMovedFiles();
    for (FoundFile *record = runState.foundList; record;) record = ReleaseFoundFile(record);
    ReleaseEntryList();
    ReleaseArchiveComment();
    runState.runError = 0;
}
