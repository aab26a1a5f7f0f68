/* A small host of libpzip: puts the given files (and folders, with
 * everything in them) into an archive at the best compression and prints
 * the library's progress as it goes.
 *
 *   zip_with_progress archive.zip name...
 */
#include <stdio.h>
#include <string.h>

#include <pzip.h>

/* Told 'Item n of m' once per entry, with the share of the items done. */
static void ShowItem(const char *text, int32_t percent, void *userData) {
    FILE *out = userData;
    fprintf(out, "%s (%d%% of the items)\n", text, (int)percent);
}

/* Told the stored name of the file being read and how far it has got. */
static void ShowFile(const char *text, int32_t percent, void *userData) {
    FILE *out = userData;
    fprintf(out, "  %s: %d%%\n", text, (int)percent);
}

/* Errors and warnings of the library, instead of its own lines on stderr. */
static void ShowMessage(const char *caption, const char *text, void *context) {
    (void)context;
    fprintf(stderr, "%s: %s", caption, text);
    if (text[0] == '\0' || text[strlen(text) - 1] != '\n') fputc('\n', stderr);
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s archive.zip name...\n", argv[0]);
        return 16;
    }
    ZipCommand command;
    memset(&command, 0, sizeof command);
    command.recordSize = sizeof command;
    command.Function = PZIP_ADD;
    command.compFactor = 9;
    command.recurseFlag = 1;
    command.lpszZIPFile = argv[1];
    command.lpMajorStatus = ShowItem;
    command.lpMajorUserData = stdout;
    command.lpMinorStatus = ShowFile;
    command.lpMinorUserData = stdout;
    PZIPSetMessageHandler(ShowMessage, NULL);

    /* The names as whole words: a name may hold spaces. */
    int16_t code = PZIPNames(&command, (const char *const *)(argv + 2), argc - 2);
    if (code != PZIP_OK) {
        const char *text = PZIPResponseText(code);   /* NULL only for a code outside 0..18 */
        fprintf(stderr, "PZIP returned %d: %s\n", code, text ? text : "?");
        return code;
    }

    PzArchiveSummary summary;
    if (PZIPSummarize(command.lpszZIPFile, &summary) == PZIP_OK)
        printf("%s: %u entries, %llu bytes in, %llu bytes archive\n", command.lpszZIPFile,
               (unsigned)summary.entryCount, (unsigned long long)summary.uncompressedBytes,
               (unsigned long long)summary.archiveBytes);
    return 0;
}
