// The pieces of the update pipeline that its files share.
#ifndef PZIP_ENGINE_PIPELINE_INTERNAL_H
#define PZIP_ENGINE_PIPELINE_INTERNAL_H

#include <cstdint>

#include "run_state.h"

// Decides which old entries are replaced, kept or deleted and which found
// files stay (duplicates, settings, date filter, the archive itself).
// 0, or runError after a failure.
int16_t SelectWork();
// True when the run has nothing to write.
bool NothingToDo();
// Ends a run that has nothing to write: 0, or runError after FailRun.
int16_t EndWithNothingToDo();

// Reports a failure, then releases what FailRun leaves to the pipeline (the
// old archive's stream, the archive comment). Returns runError.
int16_t FailPipeline(int16_t code, const char *context);
// The same after a failure already reported (runError set).
int16_t EndFailedPipeline();
// Releases the archive comment when the run owns it.
void ReleaseArchiveComment();
// True when the old archive has entries or a preamble.
bool OldArchiveHasContent();

// The archive "-", written to standard output (stream_archive.cpp).
// True when the run's archive is "-".
bool IsStreamArchive();
// Refuses what "-" cannot do (anything but a new archive; a terminal):
// 0, or runError after FailRun.
int16_t CheckStreamArchive();
// Opens standard output as the new archive: 0, or runError.
int16_t OpenStreamArchive();
// Writes out and lets go of standard output: 0, or runError.
int16_t CloseStreamArchive();

// ---- Going back without the pool (pipeline_restart.cpp) ----
// Once the pool is started: whether the archive can be cut back at all.
void BeginRestartPlaces();
// At the start of each entry: its start is a place to go back to when all
// before it is in the file.
void NoteRestartPlace();
// Before an old entry is copied raw.
void NoteCopy(ZipEntry *entry);
// An entry left bytes still to be written: no place until the next one.
void ForgetRestartPlace();
// True when the run has a pool and a place to go back to.
bool MayRestart();
// Stops the pool, cuts the archive back to the place and copies again the
// old entries copied since. 0, or a code: of the copy in *failed, or
// (*failed null) of a failure reported already.
int16_t RestartWithoutPool(ZipEntry **failed);
void ReleaseRestartPlaces();

#endif
