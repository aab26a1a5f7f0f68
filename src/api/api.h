// What the library interface offers the rest of the library: the reset of the
// run state and the diagnostic log.
#ifndef PZIP_API_API_H
#define PZIP_API_API_H

#include <cstdint>

#include "pzip.h"

// Puts runState into its starting state; releases nothing.
void ResetRunState();

struct RunSettings;
// Copies the host's named settings (PZIPSetOption) for the run that begins.
void TakeHostSettings(RunSettings *settings);
// Reads a setting's time text into seconds since 1970; false when it is none.
bool ReadTimeSetting(const char *text, int64_t *seconds);

// The diagnostic log; each writes only while runState.logFlag is set.
void LogCommand(const ZipCommand *command);
void LogErrorLine(const char *text);
void LogResponse(int16_t code);

#endif
