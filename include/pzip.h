/* Pelkorn ZIP: the public C interface of libpzip.
 *
 * A host fills one ZipCommand record and calls PZIP (or PZIPNames); one call
 * performs one whole run (create, add, update, freshen, delete, move, repair,
 * comment, grow in place) and returns a response code. This header is the
 * whole contract: a host needs nothing else to use the library, and
 * libpzip.so exports exactly the functions declared here.
 *
 * Conventions that hold for every function below:
 * - Strings are zero-ended byte strings. Names are handed to the file system
 *   as they are; the library adds no encoding of its own.
 * - A response code is an int16_t from the list under "Response codes"; 0 is
 *   success. PZIPResponseText gives the text of a code.
 * - Nothing is ever thrown or longjmp'd across this interface, and no
 *   function calls exit or abort.
 * - The library keeps no pointer a host hands it past the call that received
 *   it, unless the function's comment says otherwise (the message handler and
 *   its context, the window procedures and their contexts).
 * - Percentages handed to callbacks are whole numbers from 0 to 100.
 *
 * Threads and reentrancy. The library keeps one run state for the process, so
 * runs (PZIP, PZIPNames, PZIPVB) happen one at a time:
 * - a run started from another thread while a run is going on waits until
 *   that run has ended, then runs;
 * - a run started from inside a callback of the run in progress (a status
 *   callback, the message handler, a window procedure) is refused with
 *   ERR_ARGUMENTS and a message (unless its quietFlag is set) and changes
 *   nothing; the run in progress goes on.
 * Callbacks are called on the thread that started the run, during the run,
 * never after the call has returned. PZIPVersion, PZIPResponseText,
 * PZIPArchiveName, PZIPSummarize, PZIPCancel, PZIPKeepNextCancel,
 * PZIPSetThreads, PZIPSetOption, PZIPSetMessageHandler and the window calls
 * touch no run state: any thread may call them at any time, callbacks
 * included.
 *
 * Environment. A run reads, at its start:
 * - ZIPOPT: option words taken before the run's own (split at spaces, such
 *   as "-9 -S"); a word of the run itself wins over the same kind of word
 *   from ZIPOPT, and two actions conflict (ERR_ARGUMENTS).
 * - SOURCE_DATE_EPOCH: seconds since 1970; every entry time later than it
 *   is lowered to it (DOS field and extended timestamp alike), and so is the
 *   archive time of oldAsLatestFlag. Empty counts as unset; any other value
 *   that is not a plain decimal number fails the run with ERR_ARGUMENTS
 *   before it writes. A file later than it looks newer than its lowered
 *   entry on every update and freshen, and is read again.
 * - PZIP_LOG_DIR, else HOME, else the current directory: the folder of the
 *   diagnostic log PELKORN.LOG, read only when the record's logFlag is set.
 * Nothing else of the environment is read, and the library changes neither
 * the environment nor the current directory.
 *
 * Reproducible archives. The same names, file bytes, modes, times and
 * settings give the same archive bytes at every thread count, on x86-64 and
 * ARM, and from every later release of the library at the same settings. A
 * run with SOURCE_DATE_EPOCH or the "mtime" setting writes its DOS times as
 * UTC, so its bytes do not depend on the time zone either; otherwise a DOS
 * time is a local time.
 *
 * Times. Update and freshen compare a file's modification time with an
 * entry's extended timestamp (0x5455, local or central, of any writer) in
 * UTC seconds, so a change of time zone or daylight saving neither misses an
 * edit nor reads every file again; only an entry without one is compared by
 * its DOS time. The date filter (afterDateFlag) takes files modified at or
 * after local midnight of its day, to the second. */
#ifndef PZIP_H
#define PZIP_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define PZIP_API __attribute__((visibility("default")))
#else
#define PZIP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ==== Version ============================================================ */

/* The version of this header. PZIPVersion tells the version of the library a
 * host runs with; the two differ when the host was built against another
 * release. PZIP_VERSION_NUMBER orders versions: major * 10000 + minor * 100 +
 * patch. */
#define PZIP_VERSION_MAJOR 1
#define PZIP_VERSION_MINOR 0
#define PZIP_VERSION_PATCH 0
#define PZIP_VERSION_STRING "1.0.0"
#define PZIP_VERSION_NUMBER \
    (PZIP_VERSION_MAJOR * 10000 + PZIP_VERSION_MINOR * 100 + PZIP_VERSION_PATCH)

/* The library's version as "major.minor.patch", such as "1.0.0". The text is
 * static: it stays valid while the library is loaded and must not be freed.
 * Never NULL. */
PZIP_API const char *PZIPVersion(void);

/* ==== Response codes ===================================================== */

/* What a run (and PZIPSummarize) returns. A run that fails stops at its
 * first error, removes its unfinished temporary archive and leaves the old
 * archive byte for byte as it was (an archive grown in place gets its old
 * directory back where it stood); the message handler is told the failure
 * first, unless quietFlag is set. */
enum {
    PZIP_OK = 0,             /* success */
    ERR_UNEXPECTED_EOF = 2,  /* the old archive ends inside a record (fixFlag repairs) */
    ERR_STRUCTURE = 3,       /* the old archive's records do not fit together, state
                                sizes or offsets that cannot be true of the file, or
                                data other than zero bytes follows its end record
                                (fixFlag repairs); from PZIPVB also: a null argument */
    ERR_MEMORY = 4,          /* memory ran out */
    ERR_LOGIC = 5,           /* not returned by this library; kept for hosts that test it */
    ERR_TOO_BIG = 6,         /* a limit that remains would be passed: a name or an entry's
                                extra fields longer than 65535 bytes, or more than
                                4294967295 entries in one run (sizes, offsets and counts
                                past the plain format's take its ZIP64 forms) */
    ERR_COMMENT_FORMAT = 7,  /* the archive comment is longer than 65535 bytes, or holds
                                the end record's signature (PK\5\6), which readers take
                                for the end record: given, or the old archive's kept */
    ERR_INVALID_ZIP = 8,     /* not returned by this library; kept for hosts that test it */
    ERR_INTERRUPTED = 9,     /* the run was cancelled (PZIPCancel) */
    ERR_TEMP_FILE = 10,      /* the temporary archive could not be made, written or
                                moved into place */
    ERR_READ = 11,           /* reading a file or the old archive failed */
    ERR_NOTHING_TO_DO = 12,  /* no archive name, or no name selected anything to do */
    ERR_MISSING_ZIP = 13,    /* the run needs the old archive's entries (repair,
                                oldAsLatestFlag with nothing to add) and there are none,
                                or the old archive cannot be opened; from PZIPSummarize:
                                no regular file of that name, or one too short */
    ERR_WRITE = 14,          /* writing the archive failed (such as a full disk); a new
                                entry's data that cannot be written gives this code,
                                stored or deflated, at any thread count */
    ERR_CREATE = 15,         /* the archive or a folder on its path cannot be created, or
                                the new archive cannot take the old one's place */
    ERR_ARGUMENTS = 16,      /* the record or its option words are refused, see PZIP */
    ERR_INCOMPLETE = 17,     /* the compressor gave up on an entry it could not finish */
    ERR_NOT_FOUND = 18       /* some files could not be read: the run went on and the
                                archive holds the rest (the handler was told each file);
                                from PZIPSummarize: the archive cannot be opened */
};

/* The response text of a code, as the diagnostic log writes it after the
 * code (an error message of a run may word it more briefly); the empty text
 * for 0 and 1; NULL for any number outside 0..18. The library holds the one
 * copy of these texts: a host shows them from here. The text is static:
 * valid while the library is loaded, never to be freed. */
PZIP_API const char *PZIPResponseText(int16_t code);

/* ==== The command record ================================================= */

/* Values of ZipCommand.Function. */
enum {
    PZIP_FRESHEN = 1,   /* replace entries whose files are newer; add nothing */
    PZIP_DELETE = 2,    /* delete the entries whose names match the items */
    PZIP_UPDATE = 3,    /* replace newer entries and add new files */
    PZIP_ADD = 4        /* add the files, replacing entries of the same name */
};

/* Progress callback: text is valid only during the call (copy it to keep
 * it), percent is 0..100, userData is handed back as the host put it into
 * the record. A callback only reports: it cannot stop the run, and it is
 * called only when its percentage has changed since its last call. It must
 * not start a run (see "Threads and reentrancy"). */
typedef void (*StatusCallback)(const char *text, int32_t percent, void *userData);

/* The command record. The integer fields keep their order, widths and
 * meanings; pointers are the platform's. recordSize must equal
 * sizeof(ZipCommand). A flag counts as set when it is not 0; a flag that
 * comes with a string has effect only when the string pointer is not null as
 * well. The library only reads the record and its strings, and only during
 * the call. A zero-filled record with recordSize, Function, compFactor and
 * lpszZIPFile set is a plain run. */
typedef struct ZipCommand {
    int16_t recordSize;               /* sizeof(ZipCommand) */
    int16_t Function;                 /* PZIP_FRESHEN, PZIP_DELETE, PZIP_UPDATE or PZIP_ADD */
    const char *lpszZIPFile;          /* archive name; required. ".zip" is added when its
                                         last part has no dot (see PZIPArchiveName) */
    const char *lpszItemList;         /* PZIP only: names to process, separated by spaces */
    StatusCallback lpMajorStatus;     /* told "Item n of m" at each entry, with the share of
                                         items done; may be NULL */
    void *lpMajorUserData;
    StatusCallback lpMinorStatus;     /* told the stored name of the file being read, with
                                         the share of it read so far; may be NULL */
    void *lpMinorUserData;
    int16_t dosifyFlag;               /* DOS 8.3 stored names (k) */
    int16_t recurseFlag;              /* descend into directories (r) */
    int16_t compFactor;               /* compression level: 0 stores, 1 fastest .. 9 smallest;
                                         see PZIP for other values */
    int16_t quietFlag;                /* no warnings, no error messages (q) */
    int16_t pathForTempFlag;          /* make the temporary archive in lpszTempPath (b) */
    const char *lpszTempPath;
    int16_t fixFlag;                  /* repair a damaged archive (F) */
    int16_t fixHarderFlag;            /* repair harder (FF) */
    int16_t includeVolumeFlag;        /* add the volume label ($); this system has none */
    int16_t deleteOriginalFlag;       /* move files into the archive (m) */
    int16_t growExistingFlag;         /* append in place (g) */
    int16_t noDirectoryNamesFlag;     /* store names without paths (j) */
    int16_t convertLFtoCRLFFlag;      /* convert line ends (l) */
    int16_t addCommentFlag;           /* set the archive comment to lpszComment (z) */
    const char *lpszComment;
    int16_t afterDateFlag;            /* only files dated on or after lpszDate (t) */
    const char *lpszDate;             /* mmddyy; a year below 80 is 20yy */
    int16_t oldAsLatestFlag;          /* archive gets the time of its newest entry (o) */
    int16_t includeOnlyFollowingFlag; /* only names matching lpszIncludeFollowing (i) */
    const char *lpszIncludeFollowing; /* patterns, separated by spaces */
    int16_t excludeFollowingFlag;     /* leave out names matching lpExludeFollowing (x) */
    const char *lpExludeFollowing;    /* patterns, separated by spaces */
    int16_t noDirectoryEntriesFlag;   /* no entries for directories (D) */
    int16_t includeSysHiddenFlag;     /* include hidden files, names beginning with "." (S),
                                         in recursive scans and patterns; a hidden name
                                         given in full is always taken, and a run that
                                         leaves hidden names out warns once, with their
                                         count and the first few. A folder named without
                                         recurseFlag gets one warning too: only its own
                                         entry is stored. */
    int16_t dontCompressTheseSuffixesFlag; /* store files with the suffixes of
                                              lpszStoreSuffixes (n) */
    const char *lpszStoreSuffixes;    /* such as ".gz:.jpg:.zip"; no spaces */
    int16_t logFlag;                  /* append a trace of the call to the diagnostic log */
    int16_t encryptFlag;              /* must be 0 */
    const char *lpszEncryptCode;      /* never read */
} ZipCommand;

/* ==== Names and option words ============================================= */

/* How a run reads the words of the record (PZIP), of PZIPNames and of
 * ZIPOPT, and what each name selects.
 *
 * Names. A word that is not an option word names what to process:
 * - "-" alone is the standard input, read as one entry named "-" (or the
 *   "stdin-name" setting); it is never looked up as a file.
 * - A name with "*", "?" or "[" in its last part is a wildcard pattern,
 *   matched against the names in its folder: by the DOS rules (case
 *   ignored, "*" takes names without a dot, "*.*" every name) or, with the
 *   "unix-patterns" setting, by a Linux shell's (see PZIPSetOption). A
 *   wildcard in a folder part fails the run with ERR_ARGUMENTS. A name or
 *   pattern that matches no file gives the warning "name not matched: "
 *   and the run goes on.
 * - Every "\" becomes "/" (a DOS path), unless a file of exactly that name,
 *   backslash or colon and all, is on disk: then it is that file.
 * - A drive prefix "x:" (a letter and a colon) is dropped from the stored
 *   name. With includeVolumeFlag it names the drive whose volume label is
 *   wanted (this system has none).
 * - Deleting reads no file: a name of a file on disk selects that file's
 *   entry, and any other name selects the old entries it matches as a
 *   pattern, in every folder.
 * - A folder named with a trailing "/" is that folder (or what a link of
 *   that name leads to); a folder is descended into only with recurseFlag,
 *   else only its own entry is stored, with one warning for the run.
 * - The stored name drops the leading "/" and drive prefix, every "." part,
 *   and each ".." part with the part before it (never reaching above the
 *   root); the folders too with noDirectoryNamesFlag, and with dosifyFlag
 *   each part is cut to 8.3 and upper case.
 * - Hidden names (beginning with ".") are left out of recursive scans and
 *   of patterns unless includeSysHiddenFlag (S) is set, with one warning
 *   that counts them; a hidden name given in full, without a wildcard, is
 *   always taken.
 * - Names given to PZIPNames with the "plain-names" setting are exactly
 *   their bytes: no wildcard, backslash, drive prefix or volume label is
 *   read into them.
 * Files that are neither regular files, folders nor links (FIFOs, devices,
 * sockets) are left out with a warning, never opened.
 *
 * Option words. A word of lpszItemList or of ZIPOPT that begins with "-" and
 * has more after it is a group of option letters, read in turn; a letter not
 * listed fails the run with ERR_ARGUMENTS ("no such option"). ZIPOPT's words
 * come before the record's. The letters:
 *   0        store (no compression);   1 .. 9  the compression level
 *   $        add the volume label (none on this system)
 *   b        the next plain word is the folder of the temporary archive;
 *            only before the archive name (ERR_ARGUMENTS after it)
 *   c        accepted; entries get no comments (refused with d)
 *   d        delete the named entries;  f  freshen;  u  update
 *            (one action per run: a second one is ERR_ARGUMENTS)
 *   D        no entries for folders
 *   e        encryption: refused with ERR_ARGUMENTS
 *   F        repair a damaged archive; FF (F twice) repair harder
 *   g        grow the archive in place
 *   h H ?    store names without paths, as j (before the archive name they
 *            also forget a -b folder given so far)
 *   i x      the words that follow are include (i) or exclude (x) patterns;
 *            only after a name, or with u or f and no name (else
 *            ERR_ARGUMENTS)
 *   j        store names without paths;  k  DOS 8.3 names
 *   l        convert LF to CR LF; ll (twice) CR LF to LF
 *   L        move files into the archive, as m (with the same effect as
 *            h before the archive name)
 *   m        move files into the archive (delete them once stored)
 *   n        the next plain word is the list of suffixes to store, such as
 *            ".gz:.jpg" (none: ERR_ARGUMENTS); at level 9, or with the list
 *            ":" or ";", no file is stored for its suffix
 *   o        the archive gets the time of its newest entry
 *   q        quiet (no warnings, no error messages); v  verbose
 *   r        descend into folders;  S  include hidden names
 *   t        the next plain word is a date, mmddyy (a year below 80 is
 *            20yy): only files dated on or after it; one -t per run
 *   T        a run with nothing to do on an archive with entries succeeds
 *            quietly
 *   z        set the archive comment (lpszComment)
 *   @ p      accepted, no effect
 * Of the plain words (those b, n and t wait for aside), the first is the
 * archive name (the record's lpszZIPFile, which comes after the flags'
 * letters) and the rest are names. The record's flags become these same
 * letters, so a flag and its letter in lpszItemList or ZIPOPT are one
 * setting. */

/* ==== Runs =============================================================== */

/* One whole run, described by the record. The record is turned into option
 * words that read like a command line: the flags' letters, the level, the
 * archive name, then the words of lpszItemList, split at every space (two
 * spaces give an empty word between them), and the words of the pattern and
 * suffix lists, split the same way. An item word that begins with "-" is read
 * as option letters, as on a command line; names that hold spaces or begin
 * with "-" need PZIPNames.
 *
 * compFactor outside 0..9 is written as the word "-<number>", whose digits
 * the run reads as levels in turn, the last one counting (10 stores, 25 is
 * level 5); a negative compFactor is refused with ERR_ARGUMENTS.
 *
 * The new archive is written to a temporary file (in the archive's folder,
 * or in lpszTempPath) that takes the old archive's place only when it is
 * complete; with growExistingFlag the archive is appended to in place.
 * Folders on the archive's path that do not exist are created.
 *
 * lpszZIPFile "-" writes a new archive to standard output (a pipe, a socket
 * or a file; a terminal is refused), front to back and never positioned
 * back, with no temporary file: deflated entries end in data descriptors;
 * a stored entry (a folder, an empty file too) has its CRC and sizes in its
 * local header, as readers that stream an archive (Java's ZipInputStream)
 * demand, so a stored file is read twice (one that changes in between ends
 * the run with ERR_INCOMPLETE). An entry of the standard input has no zip64
 * field in its local header, and its data descriptor takes the 64-bit form
 * only when the data passed 4 GiB; storing it (compFactor 0, a suffix of
 * lpszStoreSuffixes) is refused with ERR_ARGUMENTS, as it cannot be read
 * twice. Freshen, update, delete, deleteOriginalFlag, growExistingFlag,
 * fixFlag, fixHarderFlag and oldAsLatestFlag are refused with ERR_ARGUMENTS,
 * all before a byte is written. A run that fails midway has sent part of
 * the archive already: the reader sees an archive cut short. SIGPIPE is
 * left as the host has it.
 *
 * Reads ZIPOPT, SOURCE_DATE_EPOCH, and PZIP_LOG_DIR or HOME when logFlag is
 * set (see the top of this header). With logFlag set the log gets the
 * incoming record, the run's first error and the response code.
 *
 * Returns:
 *   PZIP_OK            the run succeeded (freshen also succeeds when there is
 *                      no archive yet: nothing is written)
 *   ERR_NOT_FOUND      the run succeeded, but some files could not be read
 *                      and are not in the archive
 *   ERR_ARGUMENTS      command is NULL; recordSize is not sizeof(ZipCommand);
 *                      encryptFlag is set; Function is not 1..4;
 *                      lpszZIPFile is "", or names something that is
 *                      neither a regular file, a link to one, nor missing
 *                      (a folder, FIFO, device or socket: refused before it
 *                      is opened, or on the open file when the name turns
 *                      into one during the run, never waited on);
 *                      lpszZIPFile is "-" and the run is not a new archive
 *                      (see below), standard output is a terminal, or the
 *                      standard input would be stored; the lists give more
 *                      than 500 words;
 *                      an option word or the date is not understood, or the
 *                      options conflict; the call came from inside a callback
 *                      of the run in progress
 *   ERR_NOTHING_TO_DO  lpszZIPFile is NULL, or the names select nothing to do
 *                      (no file found; nothing to delete)
 *   ERR_MEMORY         memory ran out
 *   ERR_CREATE         a folder on the archive's path, or the archive, cannot
 *                      be created
 *   any other code     as listed under "Response codes"
 *
 * Threading: one run at a time in the process (see the top of this header).
 * The record, its strings and callbacks are used only until PZIP returns. */
PZIP_API int16_t PZIP(ZipCommand *command);

/* The same run as PZIP, with the names to process given as nameCount whole
 * words: a name is never split at spaces, and every name is a name, even one
 * that begins with "-". lpszItemList is not read. names may be NULL when
 * nameCount is 0, and the names count toward no word limit. The pattern and
 * suffix lists of the record are split at spaces as for PZIP. A name with
 * * ? or [ in its last part matches files and entries as a pattern, unless
 * the setting "plain-names" is on: each name is then exactly the file (or
 * entry) of those bytes, with no wildcard, drive letter, backslash or volume
 * label read into it. The name "-" is the standard input either way.
 *
 * Returns what PZIP returns, and ERR_ARGUMENTS also when nameCount is
 * negative, or names (or one of its first nameCount entries) is NULL. The
 * names are used only until PZIPNames returns. */
PZIP_API int16_t PZIPNames(ZipCommand *command, const char *const *names, int32_t nameCount);

/* Stops the run under way, if there is one. The run ends within a few
 * chunks of input (well under a second on any file) and returns
 * ERR_INTERRUPTED, its message shown as for any error; the old archive is
 * left as it was and no temporary file remains. A cancel that comes after
 * the new archive has taken the old one's place has no effect: the run
 * succeeds. A cancel made while no run is under way does nothing and is not
 * kept for the next run, unless PZIPKeepNextCancel asked for that.
 *
 * Safe from any thread, from the run's own callbacks and from a signal
 * handler: it only changes one lock-free atomic word. pzip calls it on
 * SIGINT, SIGTERM and SIGHUP. */
PZIP_API void PZIPCancel(void);

/* Keeps a cancel for the next run: a PZIPCancel made after this call while
 * no run is under way is kept for the next run to begin (PZIP or PZIPNames),
 * which then ends at once with ERR_INTERRUPTED, its message shown as for any
 * error, the archive as it was (only missing folders on the archive's path
 * may have been made). The hold ends when that run begins, whether a cancel
 * came or not; a hold asked for while a run is under way is for the run
 * after it. A cancel of the run under way is the same with or without it.
 *
 * For a host that catches signals before it starts its run, as pzip does:
 * its handler calls PZIPCancel, and a signal that comes in the moment before
 * the run begins still cancels that run instead of being lost. A host with
 * several threads starting runs cannot tell which run is next; the hold is
 * meant for one run at a time.
 *
 * Safe from any thread, from a callback and from a signal handler: it only
 * changes the same lock-free atomic word as PZIPCancel. */
PZIP_API void PZIPKeepNextCancel(void);

/* Sets how many threads compress the files of later runs: 0 (the default)
 * one per processor the process may run on (its affinity mask), 1 none
 * besides the run's own thread, n that many (at most 256). Workers compress
 * the files that come next while the run's thread writes finished entries in
 * order; the archive, the messages, the log, the response code and every
 * callback (texts, percentages and order, all on the run's thread) are the
 * same whatever the count. Output waiting to be written holds at most 48 MB
 * of memory; beyond that it waits in an unnamed temporary file beside the
 * temporary archive. A disk too full for that file or for the archive, or
 * memory too short, while workers hold some, makes the run go on without
 * them from the entry it was writing: it then ends as a run of one thread
 * ends (out of memory is always ERR_MEMORY, never a write failure). A run
 * with a single file to deflate at any level from 1 to 9 (without line-end
 * conversion), from a file of 4 MiB or more or from the standard input,
 * shares that one entry out over the threads instead, with the same bytes;
 * its memory is then about 5 MB a thread. (A shorter file costs more to
 * share out than it saves.) Among other files, a file of 4 MiB or more
 * (16 MiB at levels 1 to 3) is shared out in pieces to the workers that
 * have no file of their own left, up to four such files at once; the bytes
 * are the same.
 * With a count of 2 or more a run also lists the folders of a recursive
 * scan ahead of it on up to 8 threads, and has one more thread send the new
 * archive on to the disk as it grows (the sync before it replaces the old
 * one then waits only for the last of it); with 1 it starts no thread.
 *
 * Returns PZIP_OK, or ERR_ARGUMENTS (and changes nothing) for a negative
 * count. Safe from any thread; a run reads the count once, before it
 * writes its first entry. */
PZIP_API int16_t PZIPSetThreads(int32_t count);

/* ==== Settings =========================================================== */

/* Sets one named setting of later runs, given as text; a NULL value gives the
 * setting back its default. Settings belong to the process: each run reads
 * them all once, as it begins, so a change made during a run counts from the
 * next run on. The settings:
 *
 * - "threads": a count from 0 to 256, the same as PZIPSetThreads. Default 0.
 * - "symlinks": "1" (or "on", "yes", "true") stores a symbolic link as a
 *   link entry instead of following it, named or met by a recursive scan: the
 *   entry is made by Unix with the mode S_IFLNK|0777 in the high half of the
 *   external attributes, and its data is the link's target text, stored; -u
 *   and -f compare the link's own time, and moving (-m) removes the link,
 *   never what it leads to. A name with a trailing "/" names what the link
 *   leads to. With -k (the DOS form holds no link) links are followed.
 *   "0" (or "off", "no", "false"), the default, follows links; a link a
 *   listing meets whose target lies outside the tree being scanned (or the
 *   folder a pattern lists) is followed with a warning that names it.
 * - "unix-patterns": "1" matches names, -i, -x and -d patterns as a Linux
 *   shell does: case counts, "*" takes any run of bytes (dots too) and "?"
 *   any one, "[set]", "[!set]" and "[^set]" as in the shell; "*" and "?" also
 *   match "/", and a pattern without "/" is matched against the last part of
 *   the name, both as in the DOS rules. "0", the default, matches by the DOS
 *   rules: case ignored, "*" takes names without a dot, "*.*" every name.
 * - "extra-fields": "0" writes new entries with no extra field at all, the
 *   time in the DOS field only (an entry whose sizes need the zip64 field
 *   keeps that one field); "1", the default, writes the time field (and the
 *   zip64 field where needed). Old entries copied over keep theirs.
 * - "align": 0 (the default) or a power of two from 2 to 65536: the data of
 *   every stored entry starts at a multiple of it from the start of the file,
 *   its local header padded with the alignment field of Android's tools (tag
 *   0xD935: the alignment in two bytes, 0 for 65536, then zero bytes).
 *   Deflated entries and central headers carry none (but the standard
 *   input's entry, padded ahead as it cannot be read twice). Old stored
 *   entries keep their place when growing in place; when the archive is
 *   rewritten, one that would land off the boundary gets a new, padded
 *   local header. An entry whose header cannot hold the padding (possible
 *   only at 65536) is left unaligned with a warning. With "extra-fields" "0" the alignment
 *   field is the only field a stored entry carries.
 * - "mtime": seconds since 1970, or an ISO 8601 date "YYYY-MM-DD", optionally
 *   followed by "Thh:mm" or "Thh:mm:ss" and "Z" or an offset "+hh:mm" (no
 *   zone: UTC); every entry written gets exactly that time (its DOS field
 *   rounded down to an even second), whatever SOURCE_DATE_EPOCH says, and
 *   update and freshen read every file again. "" (the default) keeps each
 *   file's own time.
 * - "stdin-name": the name of the entry read from the standard input (the
 *   name "-"); "" (the default) names it "-". The name is cleaned as a
 *   file's: leading "/" and "." parts dropped, ".." taking back the part
 *   before it and never reaching above the root, folders dropped with
 *   noDirectoryNamesFlag, 8.3 with dosifyFlag. A name that cleans to
 *   nothing or ends in "/" makes a run that reads "-" fail with
 *   ERR_ARGUMENTS.
 * - "plain-names": "1" takes PZIPNames' names as they are (see there); "0",
 *   the default, matches their wildcards.
 *
 * Returns PZIP_OK, or ERR_ARGUMENTS (and changes nothing) for a NULL or
 * unknown name or a value the setting does not take. Safe from any thread. */
PZIP_API int16_t PZIPSetOption(const char *name, const char *value);

/* The name of the archive file a run would write for lpszZIPFile = name:
 * every "\" becomes "/", and ".zip" is added when the last part of the name
 * (after the last "/") has no dot. "out" gives "out.zip", "dir.v2/out" gives
 * "dir.v2/out.zip", "out.tar" stays as it is, and "-" (standard output)
 * stays "-".
 *
 * Writes the name, zero-ended, into buffer when bufferSize is large enough,
 * else as much as fits with a zero at its end (nothing when bufferSize is
 * 0; buffer may then be NULL). Returns the name's length without the zero,
 * as snprintf does: a result of bufferSize or more means the name was cut.
 * A NULL name gives 0 and, where there is room, the empty text. */
PZIP_API size_t PZIPArchiveName(const char *name, char *buffer, size_t bufferSize);

/* ==== Messages =========================================================== */

/* Messages (errors and warnings) go to the installed handler, one call per
 * message, with the caption and the text; both are valid only during the
 * call. Errors read "ZIP error: <text of the code> (<what was being done>)",
 * warnings "Pelkorn warning: ...". With no handler installed (or after
 * PZIPSetMessageHandler(NULL, NULL)) each message goes to standard error as
 * one line. quietFlag turns the messages of a run off.
 *
 * The handler and context are kept until the next PZIPSetMessageHandler; the
 * library never frees the context. A handler installed while a run is going
 * on (from any thread) gets that run's next message. The handler is called
 * on the thread of the run, and must not start a run. */
typedef void (*PzMessageHandler)(const char *caption, const char *text, void *context);
PZIP_API void PZIPSetMessageHandler(PzMessageHandler handler, void *context);

/* ==== Reading an archive ================================================= */

/* What an archive holds, for a host's summary line. */
typedef struct PzArchiveSummary {
    uint32_t entryCount;
    uint64_t uncompressedBytes; /* sum of the entries' uncompressed sizes */
    uint64_t compressedBytes;   /* sum of the entries' compressed sizes */
    uint64_t archiveBytes;      /* size of the archive file */
} PzArchiveSummary;

/* Reads the central directory of the archive file archiveName into summary,
 * its ZIP64 records and fields included (sizes past 4 GiB, more than 65535
 * entries), as any writer made them.
 * It trusts nothing in the file: any file gives a code, never a crash.
 *
 * Returns:
 *   PZIP_OK             summary is filled in
 *   ERR_ARGUMENTS       archiveName or summary is NULL
 *   ERR_MISSING_ZIP     no regular file of that name, or one too short to be
 *                       an archive
 *   ERR_NOT_FOUND       the file cannot be opened
 *   ERR_READ            reading the file failed
 *   ERR_STRUCTURE       no end record, or a directory that does not fit
 *   ERR_UNEXPECTED_EOF  the directory runs past the end of the file
 *   ERR_MEMORY          memory ran out
 * On any code but PZIP_OK the summary is all zeros. Reads no environment,
 * keeps no pointer and touches no run state: any thread may call it at any
 * time, also while a run is going on. */
PZIP_API int16_t PZIPSummarize(const char *archiveName, PzArchiveSummary *summary);

/* ==== Hosts that pass their strings as one block of fixed-length fields === */

/* The block of nine blank-padded (or zero-ended) fields. */
enum {
    VB_ZIPFILE_OFFSET = 0,          VB_ZIPFILE_LENGTH = 256,
    VB_ITEMLIST_OFFSET = 256,       VB_ITEMLIST_LENGTH = 20480,
    VB_TEMPPATH_OFFSET = 20736,     VB_TEMPPATH_LENGTH = 256,
    VB_COMMENT_OFFSET = 20992,      VB_COMMENT_LENGTH = 2048,
    VB_DATE_OFFSET = 23040,         VB_DATE_LENGTH = 7,
    VB_INCLUDE_OFFSET = 23047,      VB_INCLUDE_LENGTH = 32,
    VB_EXCLUDE_OFFSET = 23079,      VB_EXCLUDE_LENGTH = 32,
    VB_SUFFIXES_OFFSET = 23111,     VB_SUFFIXES_LENGTH = 1024,
    VB_ENCRYPTCODE_OFFSET = 24135,  VB_ENCRYPTCODE_LENGTH = 128,
    VB_STRINGS_SIZE = 24263
};

/* Handles of the two status controls; 0 means none. */
typedef struct VbStatusWindows {
    uint16_t minorWindow; /* progress through the current file */
    uint16_t majorWindow; /* "Item n of m" */
} VbStatusWindows;

/* Turns the fields of vbStrings (VB_STRINGS_SIZE bytes) into the record's
 * strings and runs PZIP. The library writes into vbStrings: trailing blanks
 * of each field become zero bytes. An empty field gives a NULL string; a
 * field filled to its width is taken whole. The record's four callback
 * fields are replaced by the library's own, which drive the status controls
 * named in windows (a window whose class name holds "QRV_VBSTATCONTROL" in
 * any case; other windows are left alone). After the call the record's string
 * fields may point into vbStrings; none points at memory of the library's.
 *
 * Returns PZIP's code; ERR_STRUCTURE when command, vbStrings or windows is
 * NULL; ERR_MEMORY when a copy of a field cannot be made. Threading and
 * environment as for PZIP. */
PZIP_API int16_t PZIPVB(ZipCommand *command, char *vbStrings, VbStatusWindows *windows);

/* ==== Windows, so that a host can give PZIPVB status controls ============= */

/* Messages a status control understands (lParam is a text or a buffer). */
enum {
    PZ_WM_PAINT = 0x000F,        /* repaint request */
    PZ_SC_SETTEXT = 0x41C,       /* lParam: zero-terminated text to show */
    PZ_SC_GETTEXT = 0x41D,       /* lParam: 64-byte buffer for the text shown */
    PZ_SC_SETPERCENT = 0x41E     /* wParam: percentage 0..100 */
};

/* A window's procedure: called with the window's handle, one of the messages
 * above, its two parameters and the context given to PZIPCreateWindow. A
 * text handed in lParam is valid only during the call. The result is not
 * used. */
typedef intptr_t (*PzWindowProc)(uint16_t window, uint16_t message, uint16_t wParam,
                                 intptr_t lParam, void *context);

/* Creates a window of the class (a name of 1 to 255 bytes, copied) and
 * returns its handle (never 0), or 0 when className is NULL, empty or longer,
 * procedure is NULL, or all 255 windows are in use. The procedure and context
 * are kept until the window is destroyed. A handle comes back only after its
 * place in the table has held 255 other windows, so a handle kept after its
 * window was destroyed names no window until then. The window table is
 * guarded: any thread may create and destroy windows, also while a run on
 * another thread sends messages to them (a procedure is never called while
 * the table is locked). */
PZIP_API uint16_t PZIPCreateWindow(const char *className, PzWindowProc procedure, void *context);

/* Destroys the window; a handle that names no window is ignored. A window's
 * procedure may destroy its own window. */
PZIP_API void PZIPDestroyWindow(uint16_t window);

#ifdef __cplusplus
}
#endif

#endif /* PZIP_H */
