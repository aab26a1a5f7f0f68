// Reading the option vector word by word: option letters, the archive name
// (which reads the old archive), the -b directory, the -t date, the suffix
// list, and the names to process.
#include <cstdio>

#include "archive/archive.h"
#include "driver/entry_pool.h"
#include "driver/options.h"
#include "platform/memory.h"
#include "run_state.h"
#include "select/select.h"

namespace {

// Reads a group of option letters, and notes the state a -t among them
// leaves when its date has been read: before the archive name that is
// NAMES_BEFORE_ARCHIVE; after it, going back to that would take the next
// name for a second archive, so the state from before the -t is kept instead.
void ReadOptionWord(const char *word) {
    for (const char *letter = word + 1; *letter && runState.runError == 0; ++letter) {
        NameState before = runState.nameState;
        ApplyOptionLetter(*letter);
        if (*letter == 't' && runState.nameState == NAMES_DATE && before != NAMES_DATE)
            runState.stateAfterDate = before >= NAMES_ARCHIVE_READ ? before : NAMES_BEFORE_ARCHIVE;
    }
}

void ReadDate(const char *word) {
    uint16_t year = 0, month = 0, day = 0;
    if (!ParseDateWord(word, &year, &month, &day)) {
        FailRun(ERR_ARGUMENTS, "invalid date entered for -t option");
        return;
    }
    runState.afterDate = PackDosTime(year, month, day, 0, 0, 0);
    runState.afterTimeKnown = LocalMidnight(year, month, day, &runState.afterTime) ? 1 : 0;
    runState.nameState = runState.stateAfterDate;
}

void FailNotRegular() {
    char context[1200];
    std::snprintf(context, sizeof context, "%s is not a regular file", runState.archiveName);
    FailRun(ERR_ARGUMENTS, context);
}

void ReadArchiveNameWord(const char *word) {
    runState.archiveName = MakeArchiveName(word);
    if (!runState.archiveName) {
        FailRun(ERR_MEMORY, "was processing arguments");
        return;
    }
    int16_t result = SettleArchiveName(&runState.archiveName);
    if (result == ERR_ARGUMENTS) {
        FailNotRegular();
        return;
    }
    if (result != 0) {
        FailRun(result, "was processing arguments");
        return;
    }
    // The name may turn into a FIFO or a device between that check and the
    // reader's open: the reader refuses it the same way.
    result = ReadArchive();
    if (result == ERR_ARGUMENTS) {
        FailNotRegular();
        return;
    }
    if (result != 0) {
        FailRun(result, runState.archiveName);
        return;
    }
    runState.nameState = NAMES_ARCHIVE_READ;
}

void ReadTempDirectoryWord(const char *word) {
    FreeMemory(runState.tempDirectory);
    runState.tempDirectory = CopyText(word);
    if (!runState.tempDirectory) {
        FailRun(ERR_MEMORY, "was processing arguments");
        return;
    }
    runState.nameState = NAMES_BEFORE_ARCHIVE;
}

// plain: a name of PZIPNames with the "plain-names" setting on, looked up
// as exactly the file (or entry) of that name: no wildcard, drive letter,
// backslash or volume label is read into it.
void ReadNameWord(char *word, bool plain = false) {
    runState.plainNameWord = plain ? 1 : 0;
    int16_t result = runState.action == ACTION_DELETE || plain ? ScanPath(word) : ExpandName(word);
    runState.plainNameWord = 0;
    if (result == -1)
        Warn("name not matched: ", word);
    else if (result != 0)
        FailRun(result, word);
    if (runState.runError == 0) {
        runState.nameState = NAMES_READING;
        runState.namesGiven = 1;
    }
}

// Returns false when the reading of words ends here.
bool ReadLoneDash(char *word) {
    switch (runState.nameState) {
    case NAMES_BEFORE_ARCHIVE: FailRun(ERR_ARGUMENTS, "missing zip file name"); break;
    case NAMES_TEMP_PATH: FailRun(ERR_ARGUMENTS, "invalid path"); break;
    case NAMES_DATE: FailRun(ERR_ARGUMENTS, "invalid time"); break;
    case NAMES_ARCHIVE_READ: case NAMES_READING: ReadNameWord(word); break;
    case NAMES_PATTERNS: break;
    }
    return true;
}

// Returns false when the reading of words ends here.
bool ReadOtherWord(char *word) {
    if (!runState.storeSuffixes) {
        runState.storeSuffixes = word;
        return true;
    }
    switch (runState.nameState) {
    case NAMES_BEFORE_ARCHIVE: ReadArchiveNameWord(word); break;
    case NAMES_TEMP_PATH: ReadTempDirectoryWord(word); break;
    case NAMES_DATE: ReadDate(word); break;
    case NAMES_ARCHIVE_READ: case NAMES_READING: ReadNameWord(word); break;
    case NAMES_PATTERNS: return false;
    }
    return true;
}

}  // namespace

bool IsGivenName(const char *word) {
    uintptr_t at = reinterpret_cast<uintptr_t>(word);
    return at >= reinterpret_cast<uintptr_t>(runState.namesStart) &&
           at < reinterpret_cast<uintptr_t>(runState.namesEnd);
}

// The first word from which on no option follows: the settings are those
// of the whole run while its names are read.
static int SettledFrom(int count, char **words) {
    for (int k = count - 1; k >= 1; --k)
        if (words[k][0] == '-' && words[k][1]) return k + 1;
    return 1;
}

int16_t ReadWords(int count, char **words) {
    runState.stateAfterDate = NAMES_BEFORE_ARCHIVE;
    int settledFrom = SettledFrom(count, words);
    for (int k = 1; k < count && runState.runError == 0; ++k) {
        char *word = words[k];
        bool goOn = true;
        bool givenAsName = IsGivenName(word);
        // The option words before the archive's name only set things up (a
        // "-q" among them decides whether the cancel's message shows): a
        // cancel is heard at the first word that does work.
        bool settingUp = runState.nameState == NAMES_TEMP_PATH || runState.nameState == NAMES_DATE ||
                         (runState.nameState == NAMES_BEFORE_ARCHIVE && !givenAsName && word[0] == '-' && word[1]);
        if (!settingUp && CancelRequested()) {
            FailRun(ERR_INTERRUPTED, "was processing arguments");
            break;
        }
        bool readingNames = runState.nameState == NAMES_ARCHIVE_READ || runState.nameState == NAMES_READING;
        if (k >= settledFrom && readingNames && runState.storeSuffixes) AllowEarlyPool();
        if (givenAsName && readingNames)
            ReadNameWord(word, runState.settings.plainNames != 0);
        else if (word == runState.archiveWord && runState.nameState == NAMES_BEFORE_ARCHIVE)
            goOn = ReadOtherWord(word);  // "-" too: the archive goes to standard output
        else if (word[0] == '-' && word[1])
            ReadOptionWord(word);
        else if (word[0] == '-')
            goOn = ReadLoneDash(word);
        else
            goOn = ReadOtherWord(word);
        if (!goOn) break;
    }
    if (runState.runError) return runState.runError;

    // Words that end before the archive name (or before the value an option
    // letter waits for) leave nothing sound to run on.
    switch (runState.nameState) {
    case NAMES_BEFORE_ARCHIVE: FailRun(ERR_ARGUMENTS, "missing zip file name"); break;
    case NAMES_TEMP_PATH: FailRun(ERR_ARGUMENTS, "invalid path"); break;
    case NAMES_DATE: FailRun(ERR_ARGUMENTS, "invalid time"); break;
    default: break;
    }
    // What the rules left out of the names, told once for all of them.
    if (runState.runError == 0) WarnAboutNotedNames();
    return runState.runError;
}
