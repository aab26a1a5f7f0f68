// The first half of a run: reading the option vector into the settings of
// runState. Routines the engine's main routine is built from, each usable on
// its own.
#ifndef PZIP_ENGINE_OPTIONS_H
#define PZIP_ENGINE_OPTIONS_H

#include <cstdint>

// The vector with the words of ZIPOPT merged in front of the caller's words
// (after word 0). Without ZIPOPT, or with it empty, *mergedCount and
// *mergedWords are the caller's own. On a memory failure FailRun is called
// and the caller's vector is handed back.
void MergeZipOptions(int count, char **words, int *mergedCount, char ***mergedWords);
// Releases what MergeZipOptions allocated, if anything.
void ReleaseMergedOptions();
// Reads SOURCE_DATE_EPOCH into runState.settings (timeLimitGiven,
// timeLimit); a value that is not a plain decimal number fails the run.
void ReadSourceDateEpoch();

// Fills runState.patternList from the words after -i and -x. Words handed
// over as names (PZIPNames) are neither options nor patterns.
void BuildPatternList(int count, char **words);
// Releases the pattern list and the patterns it holds.
void ReleasePatternList();

// A new archive name: separators made "/", ".zip" added when the base name
// has no dot. Null when memory is short.
char *MakeArchiveName(const char *word);

// Reads a -t date word (mmddyy). False when its length is not 6 or the month
// or the day is out of range.
bool ParseDateWord(const char *word, uint16_t *year, uint16_t *month, uint16_t *day);

// Applies one option letter; failures go through FailRun.
void ApplyOptionLetter(char letter);

// Reads words 1 to count - 1 and calls the archive reader and the name
// operations as it meets the names. Returns runState.runError (0 when the
// run may go on to the pipeline).
int16_t ReadWords(int count, char **words);
// True when the word is one of the names the caller handed over as names
// (PZIPNames): it is a name whatever its first character.
bool IsGivenName(const char *word);

#endif
