// PZIP and PZIPNames: check the record, reset the run, build the option
// vector, make the archive's directories and hand the vector to the engine.
// Runs are serialised: the library keeps one run state, so a call from
// another thread waits for the running one to end; PZIPCancel stops it.
#include <atomic>
#include <mutex>
#include <thread>

#include "api/api.h"
#include "api/entry_point.h"
#include "driver/driver.h"
#include "platform/message_box.h"
#include "run_state.h"

namespace {

std::mutex runLock;
// The thread whose run holds the lock. A run started from inside one of its
// own status callbacks or message handlers would wait for itself for ever
// (or, unguarded, pull the state out from under the run in progress); such a
// call is refused instead.
std::atomic<std::thread::id> runningThread{};

// A message handler that calls again while its refusal is shown gets no
// second message, or the two would call each other for ever.
thread_local bool showingRefusal = false;

void RefuseNestedRun(const ZipCommand *command) {
    if (command->quietFlag || showingRefusal) return;
    showingRefusal = true;
    ShowMessageBox("Pelkorn ZIP Alert",
                   "ZIP error: Invalid command arguments (a run is already in progress on this thread)\n");
    showingRefusal = false;
}

int16_t Respond(int16_t code) {
    LogResponse(code);
    return code;
}

int16_t RunLocked(ZipCommand *command, const char *const *names, int32_t nameCount, bool namesGiven) {
    runState.logFlag = command->logFlag;
    LogCommand(command);
    if (command->recordSize != static_cast<int16_t>(sizeof(ZipCommand))) return Respond(ERR_ARGUMENTS);
    if (command->encryptFlag) return Respond(ERR_ARGUMENTS);
    if (!command->lpszZIPFile) return Respond(ERR_NOTHING_TO_DO);
    // An empty name would become the hidden file ".zip".
    if (command->lpszZIPFile[0] == '\0') return Respond(ERR_ARGUMENTS);
    if (namesGiven && (nameCount < 0 || (nameCount > 0 && !names))) return Respond(ERR_ARGUMENTS);
    for (int32_t k = 0; namesGiven && k < nameCount; ++k)
        if (!names[k]) return Respond(ERR_ARGUMENTS);

    ResetRunState();
    TakeHostSettings(&runState.settings);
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
    runState.namesStart = vector.namesStart;
    runState.namesEnd = vector.namesEnd;
    runState.archiveWord = vector.archiveWord;

    code = RunZipEngine(vector.count, vector.words);
    ReleaseRunLeftovers();
    ReleaseWords(&vector);
    return Respond(code);
}

int16_t RunCommand(ZipCommand *command, const char *const *names, int32_t nameCount, bool namesGiven) {
    if (!command) return ERR_ARGUMENTS;
    if (runningThread.load() == std::this_thread::get_id()) {
        RefuseNestedRun(command);
        return ERR_ARGUMENTS;
    }
    std::lock_guard<std::mutex> hold(runLock);
    runningThread.store(std::this_thread::get_id());
    OpenCancelWindow();
    int16_t code = RunLocked(command, names, nameCount, namesGiven);
    CloseCancelWindow();
    runningThread.store(std::thread::id());
    return code;
}

}  // namespace

extern "C" PZIP_API int16_t PZIP(ZipCommand *command) { return RunCommand(command, nullptr, 0, false); }

extern "C" PZIP_API void PZIPCancel(void) { RequestCancel(); }

extern "C" PZIP_API void PZIPKeepNextCancel(void) { KeepNextCancel(); }

extern "C" PZIP_API int16_t PZIPNames(ZipCommand *command, const char *const *names, int32_t nameCount) {
    return RunCommand(command, names, nameCount, true);
}
