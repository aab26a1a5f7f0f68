// PZIP and PZIPNames: check the record, reset the run, build the option
// vector, make the archive's directories and hand the vector to the engine.
#include "api/api.h"
#include "api/entry_point.h"
#include "engine/engine.h"
#include "run_state.h"

namespace {

// A run started from inside a status callback would pull the state out from
// under the run in progress; such a call is refused instead.
bool runInProgress = false;

int16_t Respond(int16_t code) {
    LogResponse(code);
    return code;
}

int16_t RunCommand(ZipCommand *command, const char *const *names, int32_t nameCount, bool namesGiven) {
    if (!command || runInProgress) return ERR_ARGUMENTS;
    runState.logFlag = command->logFlag;
    LogCommand(command);
    if (command->recordSize != static_cast<int16_t>(sizeof(ZipCommand))) return Respond(ERR_ARGUMENTS);
    if (command->encryptFlag) return Respond(ERR_ARGUMENTS);
    if (!command->lpszZIPFile) return Respond(ERR_NOTHING_TO_DO);
    // A lone dash would reach the engine as an option word, leaving the run
    // without an archive.
    if (command->lpszZIPFile[0] == '-' && command->lpszZIPFile[1] == '\0') return Respond(ERR_ARGUMENTS);
    if (namesGiven && (nameCount < 0 || (nameCount > 0 && !names))) return Respond(ERR_ARGUMENTS);
    for (int32_t k = 0; namesGiven && k < nameCount; ++k)
        if (!names[k]) return Respond(ERR_ARGUMENTS);

    ResetRunState();
    runState.lastMinorPercent = 0;
    runState.lastMajorPercent = 0;
    runState.itemNumber = 1;
    runState.majorStatus = {command->lpMajorStatus, command->lpMajorUserData};
    runState.minorStatus = {command->lpMinorStatus, command->lpMinorUserData};

    WordVector vector;
    int16_t code = BuildWordVector(command, names, nameCount, namesGiven, &vector);
    if (code != 0) return Respond(code);
    if (!MakeArchiveDirectories(vector.walkName)) {
        ReleaseWords(&vector);
        return ERR_CREATE;  // no response line for this one
    }
    runState.callerComment = vector.comment;

    runInProgress = true;
    code = RunZipEngine(vector.count, vector.words);
    ReleaseRunLeftovers();
    runInProgress = false;
    ReleaseWords(&vector);
    return Respond(code);
}

}  // namespace

extern "C" PZIP_API int16_t PZIP(ZipCommand *command) { return RunCommand(command, nullptr, 0, false); }

extern "C" PZIP_API int16_t PZIPNames(ZipCommand *command, const char *const *names, int32_t nameCount) {
    return RunCommand(command, names, nameCount, true);
}
