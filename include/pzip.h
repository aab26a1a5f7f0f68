/* Pelkorn ZIP: the public C interface of libpzip.
 *
 * A host fills one ZipCommand record and calls PZIP; one call performs one
 * whole run (create, add, update, freshen, delete, move, repair, comment,
 * grow in place) and returns a response code. This is the only header a host
 * includes; everything it declares is exported, nothing else is. */
#ifndef PZIP_H
#define PZIP_H

#include <stdint.h>

#if defined(__GNUC__)
#define PZIP_API __attribute__((visibility("default")))
#else
#define PZIP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Response codes. 0 is success; 18 is also the result of a run that
 * succeeded except that some files could not be opened. */
enum {
    PZIP_OK = 0,
    ERR_UNEXPECTED_EOF = 2,  /* "Unexpected end of zip file" */
    ERR_STRUCTURE = 3,       /* "Zip file structure invalid" */
    ERR_MEMORY = 4,          /* "Out of memory" */
    ERR_LOGIC = 5,           /* "Internal logic error" */
    ERR_TOO_BIG = 6,         /* "Entry too big to split" */
    ERR_COMMENT_FORMAT = 7,  /* "Invalid comment format" */
    ERR_INVALID_ZIP = 8,     /* "Zip file invalid or insufficient memory" */
    ERR_INTERRUPTED = 9,     /* "Interrupted" */
    ERR_TEMP_FILE = 10,      /* "Temporary file failure" */
    ERR_READ = 11,           /* "Input file read failure" */
    ERR_NOTHING_TO_DO = 12,  /* "Nothing to do!" */
    ERR_MISSING_ZIP = 13,    /* "Missing or empty zip file" */
    ERR_WRITE = 14,          /* "Output file write failure" */
    ERR_CREATE = 15,         /* "Could not create output file" */
    ERR_ARGUMENTS = 16,      /* "Invalid command arguments" */
    ERR_INCOMPLETE = 17,     /* "Could not complete operation" */
    ERR_NOT_FOUND = 18       /* "File not found or no read permission" */
};

/* Values of ZipCommand.Function. */
enum {
    PZIP_FRESHEN = 1,
    PZIP_DELETE = 2,
    PZIP_UPDATE = 3,
    PZIP_ADD = 4
};

/* Progress callback: text valid only during the call, percent 0..100,
 * userData handed back as the host put it into the record. */
typedef void (*StatusCallback)(const char *text, int32_t percent, void *userData);

/* The command record. The integer fields keep their order, widths and
 * meanings; pointers are the platform's. recordSize must equal
 * sizeof(ZipCommand). A flag that comes with a string has effect only when
 * the string pointer is not null as well. */
typedef struct ZipCommand {
    int16_t recordSize;               /* sizeof(ZipCommand) */
    int16_t Function;                 /* 1 freshen, 2 delete, 3 update, 4 add */
    const char *lpszZIPFile;          /* archive name; required */
    const char *lpszItemList;         /* names to process, separated by spaces */
    StatusCallback lpMajorStatus;     /* told 'Item n of m' */
    void *lpMajorUserData;
    StatusCallback lpMinorStatus;     /* told the progress through each file */
    void *lpMinorUserData;
    int16_t dosifyFlag;               /* DOS 8.3 stored names (k) */
    int16_t recurseFlag;              /* descend into directories (r) */
    int16_t compFactor;               /* compression level 0..9 */
    int16_t quietFlag;                /* no warnings, no error messages (q) */
    int16_t pathForTempFlag;          /* use lpszTempPath for the temporary archive (b) */
    const char *lpszTempPath;
    int16_t fixFlag;                  /* repair a damaged archive (F) */
    int16_t fixHarderFlag;            /* repair harder (FF) */
    int16_t includeVolumeFlag;        /* add the volume label ($) */
    int16_t deleteOriginalFlag;       /* move files into the archive (m) */
    int16_t growExistingFlag;         /* append in place (g) */
    int16_t noDirectoryNamesFlag;     /* store names without paths (j) */
    int16_t convertLFtoCRLFFlag;      /* convert line ends (l) */
    int16_t addCommentFlag;           /* set the archive comment (z) */
    const char *lpszComment;
    int16_t afterDateFlag;            /* only files dated on or after lpszDate (t) */
    const char *lpszDate;             /* mmddyy */
    int16_t oldAsLatestFlag;          /* archive gets the time of its newest entry (o) */
    int16_t includeOnlyFollowingFlag; /* only names matching lpszIncludeFollowing (i) */
    const char *lpszIncludeFollowing;
    int16_t excludeFollowingFlag;     /* leave out names matching lpExludeFollowing (x) */
    const char *lpExludeFollowing;
    int16_t noDirectoryEntriesFlag;   /* no entries for directories (D) */
    int16_t includeSysHiddenFlag;     /* include system and hidden files (S) */
    int16_t dontCompressTheseSuffixesFlag; /* lpszStoreSuffixes lists suffixes to store (n) */
    const char *lpszStoreSuffixes;
    int16_t logFlag;                  /* append a trace of the call to the log */
    int16_t encryptFlag;              /* must be 0 */
    const char *lpszEncryptCode;      /* never read */
} ZipCommand;

/* One whole run. Returns a response code. */
PZIP_API int16_t PZIP(ZipCommand *command);

/* The same run, with the names to process given as whole words that are
 * never split at spaces; lpszItemList is not read. names may be null when
 * nameCount is 0. */
PZIP_API int16_t PZIPNames(ZipCommand *command, const char *const *names, int32_t nameCount);

/* Messages (errors and warnings) go to the installed handler, one call per
 * message, with the caption and the exact text. With no handler installed
 * (or after PZIPSetMessageHandler(NULL, NULL)) each goes to standard error
 * as one line. */
typedef void (*PzMessageHandler)(const char *caption, const char *text, void *context);
PZIP_API void PZIPSetMessageHandler(PzMessageHandler handler, void *context);

/* What an archive holds, for a host's summary line. Returns 0, or a response
 * code when the archive cannot be read. */
typedef struct PzArchiveSummary {
    uint32_t entryCount;
    uint64_t uncompressedBytes; /* sum of the entries' uncompressed sizes */
    uint64_t compressedBytes;   /* sum of the entries' compressed sizes */
    uint64_t archiveBytes;      /* size of the archive file */
} PzArchiveSummary;
PZIP_API int16_t PZIPSummarize(const char *archiveName, PzArchiveSummary *summary);

/* ---- Hosts that pass their strings as one block of fixed-length fields ---- */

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
    uint16_t majorWindow; /* 'Item n of m' */
} VbStatusWindows;

/* Turns the fields into the record's strings (trailing blanks become zero
 * bytes), installs callbacks that drive the status controls and runs PZIP.
 * Returns PZIP's code, or 3 when a reference is null. */
PZIP_API int16_t PZIPVB(ZipCommand *command, char *vbStrings, VbStatusWindows *windows);

/* ---- Windows, so that a host can give PZIPVB status controls ---- */

/* Messages a status control understands (lParam is a text or a buffer). */
enum {
    PZ_WM_PAINT = 0x000F,        /* repaint request */
    PZ_SC_SETTEXT = 0x41C,       /* lParam: zero-terminated text to show */
    PZ_SC_GETTEXT = 0x41D,       /* lParam: 64-byte buffer for the text shown */
    PZ_SC_SETPERCENT = 0x41E     /* wParam: percentage 0..100 */
};

typedef intptr_t (*PzWindowProc)(uint16_t window, uint16_t message, uint16_t wParam,
                                 intptr_t lParam, void *context);

/* Creates a window of the class and returns its handle (never 0), or 0 when
 * no window can be made. */
PZIP_API uint16_t PZIPCreateWindow(const char *className, PzWindowProc procedure, void *context);
/* Destroys the window; a handle that names no window is ignored. */
PZIP_API void PZIPDestroyWindow(uint16_t window);

#ifdef __cplusplus
}
#endif

#endif /* PZIP_H */
