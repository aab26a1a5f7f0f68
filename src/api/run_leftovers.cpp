// Whatever a run still holds when the engine returns (after a structure
// error the lists are kept, and a failure may stop short of the finishing
// steps) is released here, so that no call leaks whatever its outcome.
#include "api/entry_point.h"
#include "archive/archive.h"
#include "deflate/deflate.h"
#include "driver/entry_pool.h"
#include "driver/options.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "run_state.h"
#include "select/select.h"

void ReleaseRunLeftovers() {
    StopListingAhead();
    StopRunPool();
    // A temporary archive that no failure discarded goes now.
    if (runState.tempName && runState.tempName != runState.archiveName) DiscardTempArchive();
    if (runState.outputFile) CloseStream(runState.outputFile);
    runState.outputFile = nullptr;
    ReleaseArchiveTail();
    if (runState.inputFile) CloseStream(runState.inputFile);
    runState.inputFile = nullptr;
    if (runState.inputHandle >= 0) CloseInputFile(runState.inputHandle);
    runState.inputHandle = -1;
    ReleaseEngine(runState.compressor);
    runState.compressor = nullptr;

    if (runState.tempName != runState.archiveName) FreeMemory(runState.tempName);
    runState.tempName = nullptr;
    FreeMemory(runState.archiveName);
    runState.archiveName = nullptr;
    FreeMemory(runState.tempDirectory);
    runState.tempDirectory = nullptr;

    for (FoundFile *record = runState.foundList; record;) record = ReleaseFoundFile(record);
    ReleaseEntryList();
    FreeMemory(runState.sortedEntries);
    runState.sortedEntries = nullptr;

    // The caller's comment lives in the word block and is not the run's own.
    if (runState.archiveComment != runState.callerComment) FreeMemory(runState.archiveComment);
    runState.archiveComment = nullptr;
    runState.archiveCommentLength = 0;
    runState.callerComment = nullptr;
    runState.namesStart = nullptr;
    runState.namesEnd = nullptr;
    runState.archiveWord = nullptr;
    runState.storeSuffixes = nullptr;

    ReleasePatternList();
    ReleaseMergedOptions();
}
