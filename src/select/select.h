// File selection: name conversion, wildcards and the directory scan, the
// found list and its comparisons, file times and attributes.
#ifndef PZIP_SELECT_SELECT_H
#define PZIP_SELECT_SELECT_H

#include <cstdint>

#include "run_state.h"

// ---- Names ----
// The stored form of an external name. Rewrites "\" to "/" in name itself
// past the drive prefix and leading separators. Returns a new string, the
// empty name (a static "", never to be released), or null when memory is
// short. Sets *dosFlag to 1 for a new, non-empty name when dosFlag is given.
char *MakeStoredName(char *name, uint16_t *dosFlag);
// A new exact copy of a stored name, or null.
char *MakeExternalName(const char *storedName);
// The old archive's entry with that stored name (letter case ignored).
ZipEntry *FindEntry(const char *storedName);

// ---- Wildcards and the scan ----
// 0 matched and taken, -1 nothing matched, or an error code.
int16_t ExpandName(char *word);
int16_t ScanPath(char *path);
int16_t AddFoundFile(const char *name);
int16_t IsWanted(const char *storedName);
int16_t MatchName(const char *pattern, const char *name);
int16_t MatchWild(const char *pattern, const char *text);
const char *FindWildcard(const char *text);

// ---- Found list and comparisons ----
extern uint8_t UpperTable[256];
void BuildCaseTable();
void AppendFoundFile(FoundFile *record);
// Unlinks and releases the record with the names it still holds; returns the
// record that followed it.
FoundFile *ReleaseFoundFile(FoundFile *record);
int16_t CompareNoCase(const char *a, const char *b);
// Sort comparisons over arrays of ZipEntry* (for qsort).
int CompareEntriesUp(const void *p, const void *q);
int CompareEntriesDown(const void *p, const void *q);
// 0, ERR_ARGUMENTS (two files with one stored name) or ERR_MEMORY.
int16_t CheckDuplicates();

// ---- Times and attributes ----
uint32_t PackDosTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour,
                     uint16_t minute, uint16_t second);
// The file's modification time as a DOS date-time, or 0 when it cannot be
// examined; fills the outputs that are given.
uint32_t GetFileInfo(const char *name, uint32_t *attributes, int32_t *size);
void StampFileTime(const char *name, uint32_t dosDateTime);

#endif
