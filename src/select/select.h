// File selection: name conversion, wildcards and the directory scan, the
// found list and its comparisons, file times and attributes.
#ifndef PZIP_SELECT_SELECT_H
#define PZIP_SELECT_SELECT_H

#include <cstdint>

#include "run_state.h"

// ---- Names ----
// The stored form of a name typed by the caller (a word or a pattern).
// Rewrites "\" to "/" in name itself past the drive prefix and leading
// separators. Returns a new string, the empty name (a static "", never to be
// released), or null when memory is short. Sets *dosFlag to 1 for a new,
// non-empty name when dosFlag is given. Letters keep their case except with
// -k, which makes DOS 8.3 names in upper case.
char *MakeStoredName(char *name, uint16_t *dosFlag);
// The same for the name of a file found on disk: its bytes are the file
// system's, so a backslash or a leading "c:" is part of the name; only the
// leading slashes go.
char *MakeStoredNameOfFile(const char *name, uint16_t *dosFlag);
// A new exact copy of a stored name, or null.
char *MakeExternalName(const char *storedName);
// The old archive's entry with exactly that stored name (bytes compared).
ZipEntry *FindEntry(const char *storedName);

// ---- Wildcards and the scan ----
// Helper threads (threads of them, at most 8; none below 2) that list the
// directories a recursive scan is about to enter, ahead of it, until
// StopListingAhead: the scan finds, says and keeps the same. The scan
// starts them when it first has subdirectories to enter, with the number
// runState.runThreads says.
void StartListingAhead(int32_t threads);
void StopListingAhead();
// 0 matched and taken, -1 nothing matched, or an error code.
int16_t ExpandName(char *word);
int16_t ScanPath(char *path);
// The same for a path whose status (links followed) is known.
int16_t ScanExaminedPath(char *path, const FileIdentity &status);
// status: what the scan found the file to be, carried on to the selection
// and the pool; null when the scan did not examine it. throughLink: the
// scan reached it through a followed link to a folder, so it is another
// folder's file, which moving never removes.
int16_t AddFoundFile(const char *name, const FileIdentity *status = nullptr, bool throughLink = false);
int16_t IsWanted(const char *storedName);
int16_t MatchName(const char *pattern, const char *name);
// MatchName matches the DOS way unless the run has the setting
// "unix-patterns": then as a Linux shell does (see MatchShellName).
// A name word against a name: with wildcards as MatchName, without them
// only the name of exactly those bytes matches.
int16_t MatchNameWord(const char *word, const char *name);
// A name word read plainly, wildcard characters and all: the name of
// exactly those bytes (in any folder, for a word without one).
int16_t MatchPlainName(const char *word, const char *name);
int16_t MatchWild(const char *pattern, const char *text);
// The shell's rules: "*" any run of bytes and "?" any one, "/" included (as
// MatchWild); "[set]", "[!set]" or "[^set]" with ranges, a "]" first in the
// set or a "-" first or last standing for itself, and a "[" without its
// "]" an ordinary byte; letter case counts. Results as MatchWild.
int16_t MatchShellWild(const char *pattern, const char *text);
// The whole name, dots and all, against a pattern of the shell's rules; a
// pattern without "/" against the part after the name's last "/" (so "*.c"
// takes x.c in every folder, as the DOS way does).
int16_t MatchShellName(const char *pattern, const char *name);
const char *FindWildcard(const char *text);

// ---- Found list and comparisons ----
// Every byte's upper-case form (ASCII letters only), for names compared
// without regard to case.
struct CaseTable {
    uint8_t bytes[256];
    constexpr uint8_t operator[](uint8_t c) const { return bytes[c]; }
};
extern const CaseTable UpperTable;
void AppendFoundFile(FoundFile *record);
// Unlinks and releases the record with the names it still holds; returns the
// record that followed it.
FoundFile *ReleaseFoundFile(FoundFile *record);
// Sort comparisons over arrays of ZipEntry* (for qsort).
// Byte order of the stored names.
int CompareEntriesUp(const void *p, const void *q);
int CompareEntriesDown(const void *p, const void *q);
// 0, ERR_ARGUMENTS (two files with one stored name) or ERR_MEMORY.
int16_t CheckDuplicates();

// ---- Files left out ----
// The reasons a file found is not stored.
enum LeftOutReason {
    LEFT_OUT_UNREADABLE,
    LEFT_OUT_NOT_FILE,   // a FIFO, socket or device: never opened
    LEFT_OUT_DANGLING,
    LEFT_OUT_LOOP,
    LEFT_OUT_TOO_LONG
};
// The reason for a path whose examination failed with the system's error
// code error.
LeftOutReason DescribeUnreadable(int error, const char *path);
// Warns "left out, <reason>: <name>"; every reason but LEFT_OUT_NOT_FILE
// also makes the run's result ERR_NOT_FOUND.
void LeaveOut(LeftOutReason reason, const char *name);
// Counts one name left out by rule in note, keeping it (the three parts
// joined: folder, separator, name) while fewer than LEFT_OUT_NAMES_SHOWN are
// kept.
void NoteLeftOut(LeftOutNote *note, const char *folder, const char *separator, const char *name);
// The one warning for each kind of name noted in this run (hidden names
// without -S, folders named without -r), shown once the words are read.
void WarnAboutNotedNames();

// ---- Links ----
// True when symbolic links are stored as links in this run: the setting
// "symlinks", except with -k, whose DOS form cannot hold a link (links are
// followed then).
bool KeepsLinks();

// ---- Times and attributes ----
uint32_t PackDosTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour,
                     uint16_t minute, uint16_t second);
// The last time the DOS form holds: 2107-12-31 23:59:58.
constexpr uint32_t LAST_DOS_TIME = (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
// The file's modification time as a DOS date-time, or 0 when it cannot be
// examined; fills the outputs that are given. attributes: the st_mode in the
// upper 16 bits, the DOS attribute byte below (read-only by the mode alone,
// except with -k, where it also says this process may not write the file).
// unixTime: seconds since 1970 UTC, -1 when there is no such time.
// ownStatus: a symbolic link is examined itself (never followed), its size
// being the length of its target's text.
uint32_t GetFileInfo(const char *name, uint32_t *attributes, int64_t *size, int64_t *unixTime = nullptr,
                     bool ownStatus = false);
// The DOS date-time GetFileInfo gives for a file modified at unixTime; 0
// when the platform cannot say.
uint32_t DosTimeOf(int64_t unixTime);
// The same rounded down (an odd second to the even one before it): the DOS
// form of a time the entry must not pass.
uint32_t ExactDosTimeOf(int64_t unixTime);
// Sets a file's modification time to a DOS time, read in the zone the run's
// DOS times are in.
void StampFileTime(const char *name, uint32_t dosDateTime);
// The seconds since 1970 of the start of a local calendar day; false when
// the platform cannot say.
bool LocalMidnight(uint16_t year, uint16_t month, uint16_t day, int64_t *seconds);

// ---- Entry times (entry_times.cpp) ----
// True when the run fixes ("mtime") or limits (SOURCE_DATE_EPOCH) the times
// of its entries: its DOS times are then UTC, on every machine alike.
bool ReproducibleTimes();
// Gives a new entry the time the run's settings make of its file's: the
// "mtime" time, or the SOURCE_DATE_EPOCH limit when the file's is later.
// Both forms change together.
void SettleEntryTime(int64_t *unixTime, uint32_t *dosTime);
// The modification time of an entry's extended timestamp (local or central
// field), in seconds since 1970 UTC; false when the entry has none.
bool ReadEntryUnixTime(const ZipEntry *entry, int64_t *seconds);
// Whether a file (its DOS time, and its time in seconds, -1 when unknown)
// is newer than its entry, for -u and -f: by the UTC seconds when both are
// known, else by the DOS times. Always true in a run with "mtime".
bool FileIsNewer(const ZipEntry *entry, uint32_t fileDosTime, int64_t fileSeconds);
// Whether a file passes the -t date filter: its time in seconds against the
// start of the local day, or, with no seconds, its DOS time against the
// day's DOS form.
bool PassesDateFilter(uint32_t fileDosTime, int64_t fileSeconds);

#endif
