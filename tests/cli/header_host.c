/* A host written from pzip.h alone: it calls every function the header
 * declares and checks the codes and texts the header promises. Built as C99
 * with -pedantic -Werror, so a header that strays from plain C fails the
 * build. Run in an empty scratch folder with PZIP_LOG_DIR set to it; prints
 * one line per failed check and exits 1 after any. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <pzip.h>

/* Both check macros add to this count and carry on, so one run reports every failed check; main
   turns any count above zero into exit status 1. */
static int failures = 0;

/* The do/while (0) wrapper makes the macro a single statement, so it can stand as the unbraced
   body of the for loop in CheckResponseTexts. The condition is evaluated once and printed as it is
   spelled in the source. */
#define CHECK(condition)                                                   \
    do {                                                                   \
        if (!(condition)) {                                                \
            printf("%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                    \
        }                                                                  \
    } while (0)

/* The call is evaluated once, into got_, because most of these calls start a whole run that must
   not happen twice. The trailing underscore keeps the local from hiding a name used in the call. */
#define CHECK_CODE(call, expected)                                                         \
    do {                                                                                   \
        int16_t got_ = (call);                                                             \
        if (got_ != (expected)) {                                                          \
            printf("%s:%d: %s gave %d, not %d\n", __FILE__, __LINE__, #call, (int)got_, \
                   (int)(expected));                                                       \
            ++failures;                                                                    \
        }                                                                                  \
    } while (0)

/* Replaces the file if it is there. A file that cannot be opened ends the program with 2, apart
   from the 1 of failed checks, since the checks after it would have nothing to work on. */
static void WriteText(const char *path, const char *text) {
    FILE *file = fopen(path, "wb");
    if (!file) {
        printf("cannot write %s\n", path);
        exit(2);
    }
    fputs(text, file);
    fclose(file);
}

/* True for a folder as well as a file. */
static int Exists(const char *path) {
    struct stat status;
    return stat(path, &status) == 0;
}

/* Whether two files hold the same bytes. */
static int SameBytes(const char *first, const char *second) {
    /* A file that cannot be opened makes the two differ, so a run that wrote nothing cannot pass
       as equal. */
    FILE *a = fopen(first, "rb");
    FILE *b = fopen(second, "rb");
    int same = a != NULL && b != NULL;
    while (same) {
        /* The results stay int so that EOF is distinct from a byte of 0xFF. If one file ends
           first, its EOF differs from the other's byte and same drops to 0 before the loop ends;
           if both end together, same stays 1. */
        int x = getc(a), y = getc(b);
        if (x != y) same = 0;
        if (x == EOF || y == EOF) break;
    }
    if (a) fclose(a);
    if (b) fclose(b);
    return same;
}

/* The starting record for the runs here: add at level 6, with each flag, callback and list left
   zero. The record holds the archive pointer itself, so that string must last until the run is
   over. */
static ZipCommand PlainRecord(const char *archive) {
    ZipCommand command;
    memset(&command, 0, sizeof command);
    /* The library checks this size: CheckRefusedRecords expects a record one byte short to be
       refused. */
    command.recordSize = sizeof command;
    command.Function = PZIP_ADD;
    command.compFactor = 6;
    command.lpszZIPFile = archive;
    return command;
}

/* ---- what the library tells about itself ---- */

static void CheckVersion(void) {
    const char *version = PZIPVersion();
    char macros[32];
    CHECK(version != NULL);
    /* strcmp must not be given a null pointer, so the remaining checks are left out. */
    if (!version) return;
    CHECK(strcmp(version, PZIP_VERSION_STRING) == 0);
    sprintf(macros, "%d.%d.%d", PZIP_VERSION_MAJOR, PZIP_VERSION_MINOR, PZIP_VERSION_PATCH);
    CHECK(strcmp(version, macros) == 0);
    /* Two decimal digits each for minor and patch: a version 1.2.3 would be 10203. */
    CHECK(PZIP_VERSION_NUMBER ==
          PZIP_VERSION_MAJOR * 10000 + PZIP_VERSION_MINOR * 100 + PZIP_VERSION_PATCH);
}

static void CheckResponseTexts(void) {
    int16_t code;
    /* PZIP_OK and 1 have a text, but an empty one; a null result is kept for numbers that are no
       code at all, such as -1 and 19. */
    CHECK(PZIPResponseText(PZIP_OK) != NULL && PZIPResponseText(PZIP_OK)[0] == '\0');
    CHECK(PZIPResponseText(1) != NULL && PZIPResponseText(1)[0] == '\0');
    /* The walk takes the codes from first to last without gaps, both ends included, so a code in
       between without a text fails here. */
    for (code = ERR_UNEXPECTED_EOF; code <= ERR_NOT_FOUND; ++code)
        CHECK(PZIPResponseText(code) != NULL && PZIPResponseText(code)[0] != '\0');
    CHECK(strcmp(PZIPResponseText(ERR_NOTHING_TO_DO), "Nothing to do!") == 0);
    CHECK(strcmp(PZIPResponseText(ERR_WRITE), "Output file write failure, possible disk full") == 0);
    CHECK(PZIPResponseText(-1) == NULL);
    CHECK(PZIPResponseText(19) == NULL);
    CHECK(PZIPResponseText(INT16_MAX) == NULL);
    CHECK(PZIPResponseText(INT16_MIN) == NULL);
}

static void CheckArchiveNames(void) {
    char buffer[32];
    /* The three letters and their terminator fill the array, so finding "out" there later proves
       that the call wrote and ended the string. */
    char small[4] = "xyz";
    /* The result counts characters without the terminator: "out" and ".zip" make 7. A name that
       already has a suffix keeps it. */
    CHECK(PZIPArchiveName("out", buffer, sizeof buffer) == 7 && strcmp(buffer, "out.zip") == 0);
    CHECK(PZIPArchiveName("out.tar", buffer, sizeof buffer) == 7 && strcmp(buffer, "out.tar") == 0);
    CHECK(PZIPArchiveName("-", buffer, sizeof buffer) == 1 && strcmp(buffer, "-") == 0);
    /* Only a bare "-" stays as it is; with a folder before it, it is an ordinary name and gets the
       suffix. */
    CHECK(PZIPArchiveName("./-", buffer, sizeof buffer) == 7 && strcmp(buffer, "./-.zip") == 0);
    /* A dot in a folder name is no suffix: the 10 characters of "dir.v2/out" still gain 4. */
    CHECK(PZIPArchiveName("dir.v2/out", buffer, sizeof buffer) == 14 &&
          strcmp(buffer, "dir.v2/out.zip") == 0);
    /* Backslashes become slashes before the suffix is looked for, so the dot in "b.c" belongs to a
       folder: 7 characters plus 4 make 11. */
    CHECK(PZIPArchiveName("a\\b.c\\d", buffer, sizeof buffer) == 11 &&
          strcmp(buffer, "a/b.c/d.zip") == 0);
    /* A short buffer holds what fits; the result is the whole length. */
    CHECK(PZIPArchiveName("out", small, sizeof small) == 7 && strcmp(small, "out") == 0);
    /* With no buffer and size 0 the call only measures. */
    CHECK(PZIPArchiveName("out", NULL, 0) == 7);
    CHECK(PZIPArchiveName(NULL, buffer, sizeof buffer) == 0 && buffer[0] == '\0');
}

/* ---- runs ---- */

static int messageCount = 0;
static char lastMessage[512];

/* context is the address of messageCount, given when the handler is set. The text is copied so
   that CheckRuns can look at it after the run has returned. */
static void CountMessage(const char *caption, const char *text, void *context) {
    int *calls = (int *)context;
    ++*calls;
    CHECK(caption != NULL && text != NULL);
    if (text) {
        strncpy(lastMessage, text, sizeof lastMessage - 1);
        /* strncpy leaves no terminator when the text fills the space. */
        lastMessage[sizeof lastMessage - 1] = '\0';
    }
}

/* Counts the calls, and its address doubles as the user data that OnProgress expects back
   unchanged. */
static int progressCalls = 0;
/* -1 means that no nested run has been tried yet; afterwards it holds that run's code. */
static int nestedCode = -1;

static void OnProgress(const char *text, int32_t percent, void *userData) {
    ++progressCalls;
    CHECK(text != NULL);
    CHECK(percent >= 0 && percent <= 100);
    CHECK(userData == (void *)&progressCalls);
    /* A run started from inside a callback is refused. */
    if (nestedCode == -1) {
        ZipCommand inner = PlainRecord("inner.zip");
        inner.lpszItemList = "a.txt";
        nestedCode = PZIP(&inner);
    }
}

/* Each case spoils one thing in an otherwise plain record, so the code can be traced to it. This
   runs before CheckRuns writes any file. */
static void CheckRefusedRecords(void) {
    ZipCommand command = PlainRecord("refused.zip");
    const char *oneName[1];

    CHECK_CODE(PZIP(NULL), ERR_ARGUMENTS);
    CHECK_CODE(PZIPNames(NULL, NULL, 0), ERR_ARGUMENTS);
    command.recordSize = sizeof command - 1;
    CHECK_CODE(PZIP(&command), ERR_ARGUMENTS);
    command = PlainRecord("refused.zip");
    command.encryptFlag = 1;
    CHECK_CODE(PZIP(&command), ERR_ARGUMENTS);
    command = PlainRecord("refused.zip");
    command.Function = 5;
    CHECK_CODE(PZIP(&command), ERR_ARGUMENTS);
    command = PlainRecord("-"); /* standard output takes only a new archive */
    command.Function = PZIP_UPDATE;
    CHECK_CODE(PZIP(&command), ERR_ARGUMENTS);
    command = PlainRecord("");
    CHECK_CODE(PZIP(&command), ERR_ARGUMENTS);
    /* A null archive name means nothing to do, while the empty name above is a wrong argument. */
    command = PlainRecord(NULL);
    CHECK_CODE(PZIP(&command), ERR_NOTHING_TO_DO);
    command = PlainRecord("refused.zip");
    command.compFactor = -1;
    /* a.txt does not exist yet, so the expected code also shows that the level is judged before
       the names are looked up. */
    command.lpszItemList = "a.txt";
    CHECK_CODE(PZIP(&command), ERR_ARGUMENTS);
    command = PlainRecord("refused.zip");
    CHECK_CODE(PZIPNames(&command, NULL, 1), ERR_ARGUMENTS);
    CHECK_CODE(PZIPNames(&command, NULL, -1), ERR_ARGUMENTS);
    oneName[0] = NULL;
    CHECK_CODE(PZIPNames(&command, oneName, 1), ERR_ARGUMENTS);
    CHECK(!Exists("refused.zip"));
}

/* Leaves a.txt and first.zip behind, which the later checks use. */
static void CheckRuns(void) {
    ZipCommand command = PlainRecord("first");
    const char *names[2];
    PzArchiveSummary summary;
    char log[8192];
    FILE *file;
    size_t got;

    WriteText("a.txt", "the first file, the first file, the first file\n");
    WriteText("with space.txt", "a name that holds a space\n");

    /* A plain run: ".zip" is added, the callbacks see 0..100. */
    command.lpszItemList = "a.txt";
    command.lpMinorStatus = OnProgress;
    command.lpMinorUserData = &progressCalls;
    CHECK_CODE(PZIP(&command), PZIP_OK);
    CHECK(Exists("first.zip"));
    CHECK(progressCalls > 0);
    /* Set by OnProgress during the run just made; -1 here would mean that the nested run was never
       tried. */
    CHECK_CODE(nestedCode, ERR_ARGUMENTS);
    CHECK(!Exists("inner.zip"));

    /* Whole names, spaces and all, compressed by two threads: the same
     * archive as with none. */
    CHECK_CODE(PZIPSetThreads(-1), ERR_ARGUMENTS);
    CHECK_CODE(PZIPSetThreads(2), PZIP_OK);
    command = PlainRecord("second.zip");
    names[0] = "a.txt";
    names[1] = "with space.txt";
    CHECK_CODE(PZIPNames(&command, names, 2), PZIP_OK);
    CHECK_CODE(PZIPSetThreads(1), PZIP_OK);
    command = PlainRecord("second-alone.zip");
    CHECK_CODE(PZIPNames(&command, names, 2), PZIP_OK);
    CHECK(SameBytes("second.zip", "second-alone.zip"));
    CHECK_CODE(PZIPSetThreads(0), PZIP_OK);
    /* The named settings: a known name takes its values, anything else is
     * refused and changes nothing. */
    CHECK_CODE(PZIPSetOption("threads", "1"), PZIP_OK);
    /* One past the highest count allowed, 256. */
    CHECK_CODE(PZIPSetOption("threads", "257"), ERR_ARGUMENTS);
    CHECK_CODE(PZIPSetOption("no-such-setting", "1"), ERR_ARGUMENTS);
    CHECK_CODE(PZIPSetOption(NULL, "1"), ERR_ARGUMENTS);
    /* A null value is accepted for a known setting, unlike a null name. */
    CHECK_CODE(PZIPSetOption("threads", NULL), PZIP_OK);
    CHECK_CODE(PZIPSummarize("second.zip", &summary), PZIP_OK);
    CHECK(summary.entryCount == 2);
    CHECK(summary.archiveBytes > 0 && summary.uncompressedBytes > 0);

    /* Freshen of a missing archive succeeds and writes nothing. */
    command = PlainRecord("never.zip");
    command.Function = PZIP_FRESHEN;
    command.lpszItemList = "a.txt";
    CHECK_CODE(PZIP(&command), PZIP_OK);
    CHECK(!Exists("never.zip"));

    /* Giving a missing archive the time of its newest entry needs entries. */
    command = PlainRecord("never.zip");
    command.oldAsLatestFlag = 1;
    CHECK_CODE(PZIP(&command), ERR_MISSING_ZIP);
    CHECK(!Exists("never.zip"));

    /* Nothing selected: the handler is told, the log gets the response. */
    messageCount = 0;
    /* The handler belongs to the library, not to the record, so it stays through the next runs
       until it is taken off below. */
    PZIPSetMessageHandler(CountMessage, &messageCount);
    command = PlainRecord("third.zip");
    command.lpszItemList = "no-such-file.txt";
    command.logFlag = 1;
    CHECK_CODE(PZIP(&command), ERR_NOTHING_TO_DO);
    CHECK(messageCount > 0);
    /* strstr giving back the start of the string means that the message begins with these words. */
    CHECK(strstr(lastMessage, "ZIP error: ") == lastMessage);
    CHECK(strstr(lastMessage, PZIPResponseText(ERR_NOTHING_TO_DO)) != NULL);
    /* The same run made quiet must return the same code but call the handler not once. */
    command.quietFlag = 1;
    messageCount = 0;
    command.logFlag = 0;
    CHECK_CODE(PZIP(&command), ERR_NOTHING_TO_DO);
    CHECK(messageCount == 0);
    PZIPSetMessageHandler(NULL, NULL);

    /* Found by its bare name because PZIP_LOG_DIR is the folder the program runs in. */
    file = fopen("PELKORN.LOG", "rb");
    CHECK(file != NULL);
    if (file) {
        /* One byte is kept back for the terminator that strstr needs. */
        got = fread(log, 1, sizeof log - 1, file);
        log[got] = '\0';
        fclose(file);
        CHECK(strstr(log, "ZIP response: 12 Nothing to do!") != NULL);
    }
}

/* ---- cancelling ---- */

static void CancelOnProgress(const char *text, int32_t percent, void *userData) {
    (void)text;
    (void)percent;
    (void)userData;
    PZIPCancel();
}

static void CheckCancel(void) {
    ZipCommand command = PlainRecord("cancelled.zip");
    PzArchiveSummary summary;

    /* A cancel while no run is going on is not kept for the next run. */
    PZIPCancel();
    command.lpszItemList = "a.txt";
    CHECK_CODE(PZIP(&command), PZIP_OK);
    CHECK_CODE(PZIPSummarize("cancelled.zip", &summary), PZIP_OK);
    CHECK(summary.entryCount == 1);

    /* A cancel from a callback stops the run and leaves the old archive. */
    command = PlainRecord("cancelled.zip");
    command.lpszItemList = "a.txt";
    command.quietFlag = 1;
    command.lpMinorStatus = CancelOnProgress;
    CHECK_CODE(PZIP(&command), ERR_INTERRUPTED);
    /* The archive must still open and hold its entry after the interrupted run. */
    CHECK_CODE(PZIPSummarize("cancelled.zip", &summary), PZIP_OK);
    CHECK(summary.entryCount == 1);

    /* Asked to, the library keeps a cancel made before the next run for it. */
    PZIPKeepNextCancel();
    PZIPCancel();
    command = PlainRecord("cancelled.zip");
    command.lpszItemList = "a.txt";
    command.quietFlag = 1;
    /* Deleting a.txt would take the only entry, so a count of 1 afterwards shows that the run
       stopped before changing the archive. */
    command.Function = PZIP_DELETE;
    CHECK_CODE(PZIP(&command), ERR_INTERRUPTED);
    CHECK_CODE(PZIPSummarize("cancelled.zip", &summary), PZIP_OK);
    CHECK(summary.entryCount == 1);
}

/* ---- reading an archive ---- */

static void CheckSummaries(void) {
    PzArchiveSummary summary;
    CHECK_CODE(PZIPSummarize(NULL, &summary), ERR_ARGUMENTS);
    CHECK_CODE(PZIPSummarize("first.zip", NULL), ERR_ARGUMENTS);
    CHECK_CODE(PZIPSummarize("missing.zip", &summary), ERR_MISSING_ZIP);
    CHECK_CODE(PZIPSummarize(".", &summary), ERR_MISSING_ZIP);
    WriteText("short.zip", "PK");
    /* Two bytes are too few for a zip end record, which takes at least 22, and count as no
       archive; the longer text below is read and found to be malformed. */
    CHECK_CODE(PZIPSummarize("short.zip", &summary), ERR_MISSING_ZIP);
    WriteText("garbage.zip", "this is text of more than twenty-two bytes, and no archive");
    CHECK_CODE(PZIPSummarize("garbage.zip", &summary), ERR_STRUCTURE);
    /* summary has not been filled by any earlier call here, so the zeros must come from the failed
       one. */
    CHECK(summary.entryCount == 0 && summary.archiveBytes == 0);
    CHECK_CODE(PZIPSummarize("first.zip", &summary), PZIP_OK);
    CHECK(summary.entryCount == 1);
}

/* ---- fixed-length fields and status windows ---- */

static int paints = 0;
static int percentMessages = 0;
static char shownText[64];

/* Plays a status control: it keeps the text it is sent and hands it back on request. For the text
   messages lParam carries a pointer, to the text to show or to the place that receives it. */
static intptr_t StatusControl(uint16_t window, uint16_t message, uint16_t wParam, intptr_t lParam,
                              void *context) {
    (void)window;
    CHECK(context == (void *)&paints);
    if (message == PZ_WM_PAINT) ++paints;
    if (message == PZ_SC_SETPERCENT) {
        CHECK(wParam <= 100);
        ++percentMessages;
    }
    if (message == PZ_SC_SETTEXT) {
        strncpy(shownText, (const char *)lParam, sizeof shownText - 1);
        shownText[sizeof shownText - 1] = '\0';
    }
    if (message == PZ_SC_GETTEXT) strcpy((char *)lParam, shownText);
    return 0;
}

/* Fills one fixed-length field: spaces over its whole length, then the text without a terminator.
   The text must not be longer than the field; "a.txt" in a field of 8 would be followed by three
   spaces. */
static void PutField(char *block, int offset, int length, const char *text) {
    memset(block + offset, ' ', (size_t)length);
    memcpy(block + offset, text, strlen(text));
}

static void CheckFieldBlock(void) {
    static char block[VB_STRINGS_SIZE];
    /* The record names no archive; the run takes the name from the block, as fields.zip shows. */
    ZipCommand command = PlainRecord(NULL);
    VbStatusWindows windows;
    uint16_t control;

    /* A refused window gives 0, so 0 is never a valid handle. */
    CHECK(PZIPCreateWindow(NULL, StatusControl, NULL) == 0);
    CHECK(PZIPCreateWindow("", StatusControl, NULL) == 0);
    CHECK(PZIPCreateWindow("Qrv_VbStatControl", NULL, NULL) == 0);
    control = PZIPCreateWindow("Qrv_VbStatControl", StatusControl, &paints);
    CHECK(control != 0);

    /* One control serves as both windows, so paints counts the messages to either. */
    windows.minorWindow = control;
    windows.majorWindow = control;
    /* A null argument gives ERR_STRUCTURE here, where PZIP gives ERR_ARGUMENTS for a null record. */
    CHECK_CODE(PZIPVB(NULL, block, &windows), ERR_STRUCTURE);
    CHECK_CODE(PZIPVB(&command, NULL, &windows), ERR_STRUCTURE);
    CHECK_CODE(PZIPVB(&command, block, NULL), ERR_STRUCTURE);

    /* Fields left blank must read as not given, so the whole block is blanked before two of them
       are filled. */
    memset(block, ' ', sizeof block);
    PutField(block, VB_ZIPFILE_OFFSET, VB_ZIPFILE_LENGTH, "fields.zip");
    PutField(block, VB_ITEMLIST_OFFSET, VB_ITEMLIST_LENGTH, "a.txt");
    CHECK_CODE(PZIPVB(&command, block, &windows), PZIP_OK);
    CHECK(Exists("fields.zip"));
    CHECK(paints > 0 && percentMessages > 0);

    PZIPDestroyWindow(control);
    PZIPDestroyWindow(control); /* a handle that names no window is ignored */
    PZIPDestroyWindow(0);
}

/* The order matters: the refusals need a folder without files, and the checks after CheckRuns need
   the files it leaves. */
int main(void) {
    CheckVersion();
    CheckResponseTexts();
    CheckArchiveNames();
    CheckRefusedRecords();
    CheckRuns();
    CheckCancel();
    CheckSummaries();
    CheckFieldBlock();
    if (failures) printf("%d checks failed\n", failures);
    else printf("every check passed\n");
    return failures ? 1 : 0;
}
