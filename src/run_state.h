// The state of one run, the records every subsystem shares, and the error
// routines. Every subsystem includes this header; it includes none of theirs.
#ifndef PZIP_RUN_STATE_H
#define PZIP_RUN_STATE_H

#include <cstdint>

#include "platform/file_identity.h"
#include "pzip.h"

struct Stream;         // a buffered file stream of the platform layer
struct DeflateEngine;  // a compressor of the deflate engine
struct EntryPool;      // the workers compressing entries ahead
struct TaskBoard;      // where the pool's idle workers take pieces of a large entry
struct ScanFrame;      // a directory the scan is inside
struct AheadRequest;   // a directory listing asked for ahead of the scan
struct PoolFeed;       // what the scan has handed the pool

// One archive entry in memory. It owns its five buffers; centralExtra may be
// the same buffer as localExtra and storedName the same as externalName, and a
// shared buffer is released once.
struct ZipEntry {
    uint16_t versionMadeBy;
    uint16_t versionNeeded;
    uint16_t flags;            // as in the central header
    uint16_t method;
    uint32_t dosDateTime;      // date in the high half
    uint32_t crc32;
    uint64_t compressedSize;
    uint64_t uncompressedSize;
    uint16_t nameLength;
    uint16_t localExtraLength;
    uint16_t centralExtraLength;
    uint16_t commentLength;
    uint16_t diskStart;
    uint16_t internalAttributes;
    uint16_t localFlags;       // as in the local header
    uint32_t externalAttributes;
    uint64_t localOffset;
    char *externalName;
    uint8_t *localExtra;
    uint8_t *centralExtra;
    uint8_t *entryComment;
    char *storedName;
    uint16_t selected;
    uint16_t upToDate;
    uint16_t dosCompatible;
    uint16_t localZip64;       // the local header holds a zip64 extra field
    uint16_t changedWhileRead; // its file shrank or grew as it was read: a move leaves the file
    uint16_t foundExamined;    // the scan that selected it examined its file:
    int64_t foundTime;         // then its modification time (seconds since 1970)
    uint16_t throughLink;      // reached through a followed link to a folder: a move leaves its file
    // An old entry's record and bytes may lie in the entry blocks (see
    // archive/entry_blocks.cpp) and go with them: the record itself when
    // heldRecord is set, and the two pieces of bytes at heldBytes and
    // heldCentral. Its buffers are released through ReleaseEntryBuffer.
    uint16_t heldRecord;
    uint32_t heldLength;
    uint32_t heldCentralLength;
    uint8_t *heldBytes;
    uint8_t *heldCentral;
    ZipEntry *next;
};

// True when bytes lie in a piece the entry blocks hold for the entry.
inline bool HeldByEntry(const ZipEntry *entry, const void *bytes) {
    // Compared as numbers: the buffer may come from anywhere.
    uintptr_t at = reinterpret_cast<uintptr_t>(bytes);
    uintptr_t held = reinterpret_cast<uintptr_t>(entry->heldBytes);
    uintptr_t central = reinterpret_cast<uintptr_t>(entry->heldCentral);
    return (held != 0 && at >= held && at - held < entry->heldLength) ||
           (central != 0 && at >= central && at - central < entry->heldCentralLength);
}
// Releases one of the entry's buffers (null too) unless the entry blocks
// hold it: every buffer an entry points at is released through here
// (archive/entry_blocks.cpp).
void ReleaseEntryBuffer(const ZipEntry *entry, void *bytes);

// One file (or directory) selected on disk and not yet in the archive.
struct FoundFile {
    char *externalName;
    char *storedName;          // never empty
    uint16_t dosCompatible;
    // What the scan found the file to be, when it examined it (the standard
    // input and a volume label it did not): its modification time (seconds
    // since 1970) and its length (0 for a directory).
    bool examined;
    int64_t modifyTime;
    int64_t size;
    bool throughLink;          // reached through a followed link to a folder (a move leaves it)
    FoundFile **backLink;      // the slot that points to this record
    FoundFile *next;
};

// One include or exclude pattern, in stored-name form.
struct PatternEntry {
    char *pattern;
    int16_t kind;              // 'i' or 'x'
};

struct StatusHook {
    StatusCallback callback;   // null: no reports of this kind
    void *userData;
};

// The host's named settings (PZIPSetOption), as the run read them when it
// began: a setting changed during a run counts from the next run on.
enum { SETTING_TEXT_LIMIT = 4096 };
struct RunSettings {
    int16_t keepLinks;             // "symlinks": store a symbolic link as a link entry
    int16_t unixPatterns;          // "unix-patterns": match as a Linux shell does
    int16_t noExtraFields;         // "extra-fields" off: new entries carry no extra field
    uint32_t alignment;            // "align": stored entries' data at a multiple of this (0: none)
    int16_t fixedTimeGiven;        // "mtime": every entry gets fixedTime
    int64_t fixedTime;             // seconds since 1970
    int16_t timeLimitGiven;        // SOURCE_DATE_EPOCH: later times are lowered to timeLimit
    int64_t timeLimit;             // seconds since 1970
    int16_t plainNames;            // "plain-names": PZIPNames' names match no wildcards
    int16_t stdinNameGiven;        // "stdin-name": the entry of "-" is named stdinName
    char stdinName[SETTING_TEXT_LIMIT];
};

// Names a run leaves out by rule, without failing: counted as they are met
// and told once, with the first few, when every word has been read.
enum { LEFT_OUT_NAMES_SHOWN = 3 };
struct LeftOutNote {
    uint32_t count;
    char names[512];               // the first LEFT_OUT_NAMES_SHOWN, ", " between them
};

enum ArchiveOnDisk : int16_t { ARCHIVE_UNSETTLED = 0, ARCHIVE_ABSENT = 1, ARCHIVE_PRESENT = 2 };

// Where the reading of the words stands: what the next plain word is.
enum NameState : int16_t {
    NAMES_BEFORE_ARCHIVE = 0,  // the archive's name
    NAMES_TEMP_PATH = 1,       // the directory -b waits for
    NAMES_DATE = 2,            // the date -t waits for
    NAMES_ARCHIVE_READ = 3,    // the archive's name has been read: a name to process
    NAMES_READING = 4,         // a name has been read: another one
    NAMES_PATTERNS = 5,        // -i or -x: a pattern
};

// Values of action.
enum RunAction : int16_t { ACTION_DELETE = 0, ACTION_ADD = 1, ACTION_UPDATE = 2, ACTION_FRESHEN = 3 };

struct RunState {
    // Settings made by the option letters.
    int16_t action;
    int16_t recurse;
    int16_t dosNames;
    int16_t moveFiles;
    int16_t includeSystemHidden;
    int16_t volumeLabel;           // 0 none, 1 wanted, 2 looked for
    int16_t keepPaths;
    int16_t storeDirectories;
    int16_t showMessages;
    int16_t defaultMethod;         // -1 chosen per entry, 0 store
    int16_t compressionLevel;
    int16_t verbosity;
    int16_t fixLevel;
    int16_t LineEndMode;           // 0 none, 1 LF to CR LF, 2+ CR LF to LF
    uint32_t afterDate;            // DOS date-time, 0 no filter
    int16_t afterTimeKnown;        // afterTime holds the filter's local midnight:
    int64_t afterTime;             // seconds since 1970
    const char *storeSuffixes;     // colon-separated; null after n until its word
    int16_t commentEntries;
    int16_t replaceComment;
    int16_t oldAsLatest;
    int16_t testArchive;
    int16_t tempPathGiven;
    int16_t growInPlace;
    NameState nameState;
    NameState stateAfterDate;      // the state -t leaves once its date is read
    int16_t namesGiven;            // a name word was read (nameState reached NAMES_READING)
    int16_t plainNameWord;         // the name being looked up is plain: no wildcards
    int16_t logFlag;

    // Names and streams of the run.
    char *archiveName;
    char *tempDirectory;
    char *tempName;                // may be archiveName itself when growing
    int16_t tempUnnamed;           // the temporary archive has no name yet: tempName is the one it will take
    uint8_t *growTail;             // growing: the old directory and end record, to put back on a failure
    uint32_t growTailLength;
    Stream *outputFile;
    Stream *inputFile;             // the old archive, read raw
    char *archiveComment;
    uint16_t archiveCommentLength;
    const char *callerComment;     // the record's comment text, not a word
    const char *namesStart;        // words stored from here to namesEnd are names
    const char *namesEnd;          // (PZIPNames), even those that begin with "-"
    const char *archiveWord;       // the record's archive name ("-" too: standard output)
    char *optionCopy;              // ZIPOPT's value, its blanks turned into word ends
    char **mergedWords;            // ZIPOPT's words and the caller's, or null

    // The old archive and the entries of the new one.
    ZipEntry *entryList;
    struct EntryBlock *entryBlocks;  // where the old entries are held; released with the list
    uint32_t entryCount;
    ZipEntry **sortedEntries;
    uint64_t preambleLength;
    uint64_t offsetBase;           // what the old archive's offsets count from: 0, or preambleLength
    uint64_t centralStart;
    uint64_t outputOffset;
    uint64_t completedOffset;      // end of the last entry written in full (growing)
    uint64_t writebackOffset;      // the archive's file is handed on to the disk up to here
    struct Writeback *writeback;   // the thread that does that, or null
    struct ListingAhead *listingAhead;  // helpers that list directories ahead of the scan, or null
    int32_t runThreads;            // the thread setting as the run read it when it began (0: not yet)
    RunSettings settings;          // the named settings as the run read them when it began

    // The scan of the run's thread.
    const ScanFrame *activeScans;  // the directories being scanned, innermost first
    AheadRequest *pendingAhead;    // the listing asked for ahead for the directory entered next
    const char *scanRoot;          // the outermost directory being scanned
    uint32_t linkedFolders;        // moving: followed links to folders the scan is inside

    // Files found on disk.
    FoundFile *foundList;
    FoundFile **foundTail;
    uint32_t foundCount;
    // Called on the run's thread after each file added to the list, when
    // set: the driver's feed of its pool while the scan goes on.
    void (*fileFound)();
    PoolFeed *poolFeed;            // what the scan has handed the pool so far, or null
    int16_t earlyPoolTried;        // the run's pool was started (or tried) during the scan

    // Include and exclude patterns.
    PatternEntry *patternList;
    uint16_t patternCount;
    uint16_t includeCount;

    // Progress reports.
    StatusHook majorStatus;
    StatusHook minorStatus;
    int16_t lastMajorPercent;
    int16_t lastMinorPercent;
    uint32_t itemNumber;
    uint32_t itemTotal;

    // Pipeline.
    uint32_t selectedCount;
    int16_t openFailed;
    int16_t unreadLeftOut;         // a file or folder found could not be read
    LeftOutNote hiddenLeftOut;     // hidden names a scan or a pattern passed by (no -S)
    LeftOutNote foldersAlone;      // folders named without -r: their own entry at most

    // Selection: the volume label and the archive file's identity.
    const char *labelName;         // recognised by identity, not by text: labelText, or null
    char labelText[13];
    uint32_t labelTime;
    uint32_t labelAttributes;
    int16_t archiveOnDisk;         // ArchiveOnDisk
    FileIdentity archiveIdentity;

    // Input of the entry being compressed.
    int inputHandle;               // -1 when none
    int64_t sourceLength;          // 0 when unknown (a pipe)
    char CurrentName[256];
    DeflateEngine *compressor;     // the run thread's own, made at its first deflated entry
    EntryPool *pool;               // workers compressing ahead while entries are written, or null
    int32_t entryThreads;          // threads the run's thread shares one entry's deflate over (0 or 1: none)
    TaskBoard *taskBoard;          // the pool's board those threads come from, or null: threads of its own

    // Errors.
    // Where the run's first error line goes besides the message (the
    // diagnostic log of the entry points, set with the rest as a run begins):
    // the driver hands it on without knowing the layer above.
    void (*logErrorLine)(const char *text);
    int16_t runError;
    int16_t failCount;
    char contextText[1200];        // a failure's context that names a file, cut short when too long
};

// The one run of the library.
extern RunState runState;

// Ends the run with code and a context text (a file name, or what was being
// done). Only the first call of a run acts; callers read runState.runError.
void FailRun(int16_t code, const char *context);
// FailRun with ERR_INCOMPLETE, for internal failures of the engine.
void FailIncomplete(const char *context);
// Shows "Pelkorn warning: <first><second>" while messages are on.
void Warn(const char *first, const char *second);

// Cancelling. The entry point opens the window in which a cancel counts when
// a run begins and closes it when the run ends, so a cancel made with no run
// under way is not kept for the next one, unless KeepNextCancel asked for
// that: then a cancel made after it and before the next run begins is kept
// for that run (the hold ends as that run begins). RequestCancel and
// KeepNextCancel are safe from any thread and from a signal handler; the
// loops of a run ask CancelRequested between chunks and end the run with
// ERR_INTERRUPTED.
void OpenCancelWindow();
void CloseCancelWindow();
void KeepNextCancel();
void RequestCancel();
bool CancelRequested();

// The share of total that done is, 0 to 100 (a count past its total, from a
// file that grew while read, reads as 100); -1 when total is 0 or less (a
// pipe has no meaningful percentage).
int32_t SharePercent(int64_t total, int64_t done);
// Progress invokers: call the host's callbacks when the percentage changed.
void ReportMajor(const char *text, int64_t total, int64_t done);
void ReportMinor(const char *text, int64_t total, int64_t done);

#endif
