// The progress line pzip draws on standard error while a run goes on, fed by
// the library's two status callbacks.
#ifndef PZIP_CLI_PROGRESS_H
#define PZIP_CLI_PROGRESS_H

#include <cstdint>
#include <string>

// Decides once whether a line is drawn at all: only when enabled and
// standard error is a terminal.
void StartProgress(bool enabled);
bool ProgressIsShown();

// The callbacks to put into the command record (userData is not used).
void ReportItem(const char *text, int32_t percent, void *userData);
void ReportFilePercent(const char *text, int32_t percent, void *userData);

// Wipes the line so that a message can be printed; the next report draws it
// again.
void HideProgress();
// Wipes the line for good at the end of the run.
void StopProgress();

// text with every control character (a file name may hold any byte) shown
// as "?", so that nothing printed can move the cursor or talk to the
// terminal.
std::string PrintableText(const char *text);

#endif
