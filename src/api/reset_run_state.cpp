// The starting state of every run. It only forgets: whatever a run allocated
// has been released before the call that made it returned.
#include <cstring>

#include "api/api.h"
#include "run_state.h"

void ResetRunState() {
    // These outlast a call: the entry point sets them anew every time.
    int16_t logFlag = runState.logFlag;
    StatusHook majorStatus = runState.majorStatus;
    StatusHook minorStatus = runState.minorStatus;

    // Every item not named below starts at 0 or none.
    std::memset(&runState, 0, sizeof runState);

    runState.logFlag = logFlag;
    runState.majorStatus = majorStatus;
    runState.minorStatus = minorStatus;

    runState.logErrorLine = LogErrorLine;
    runState.action = ACTION_ADD;
    runState.keepPaths = 1;
    runState.storeDirectories = 1;
    runState.showMessages = 1;
    runState.defaultMethod = -1;
    runState.compressionLevel = 6;
    runState.storeSuffixes = ".Z:.zip:.zoo:.arc:.lzh:.arj";
    runState.foundList = nullptr;
    runState.foundTail = &runState.foundList;
    runState.archiveOnDisk = ARCHIVE_UNSETTLED;
    runState.inputHandle = -1;
}
