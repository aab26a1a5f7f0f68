// What each option letter does to the run's settings.
#include <cstdio>

#include "driver/options.h"
#include "driver/pipeline.h"
#include "run_state.h"

namespace {

// ACTION_ADD counts as no action chosen yet, so a second letter among d, f and u fails, even the
// same one repeated, and the first choice stays.
void SetAction(int16_t action) {
    if (runState.action != ACTION_ADD) {
        FailRun(ERR_ARGUMENTS, "specify just one action");
        return;
    }
    runState.action = action;
}

// h, H, ? and L end what the run holds before taking their second effect.
// Once the archive has been read that would throw away its entries (and, for
// a move, delete files not yet archived) while the run goes on, so then only
// the second effect is taken.
void FinishEarly() {
    if (runState.nameState >= NAMES_ARCHIVE_READ || runState.archiveName) return;
    RunFinishingSteps();
}

}  // namespace

// Applies one letter. FailRun returns, so a refused letter is known to the caller only from
// runState.
void ApplyOptionLetter(char letter) {
    switch (letter) {
    case '0':
        runState.defaultMethod = 0;
        runState.compressionLevel = 0;
        break;
    case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        // The digit's distance from '0' is the level: '6' gives 6. The method is left alone, so
        // after 0 it stays 0.
        runState.compressionLevel = static_cast<int16_t>(letter - '0');
        break;
    case '$': runState.volumeLabel = 1; break;
    case 'b':
        runState.tempPathGiven = 1;
        // The state moves on at once, so a second b right after the first is refused too.
        if (runState.nameState != NAMES_BEFORE_ARCHIVE)
            FailRun(ERR_ARGUMENTS, "use -b before zip file name");
        else
            runState.nameState = NAMES_TEMP_PATH;
        break;
    case 'c': runState.commentEntries = 1; break;
    case 'd': SetAction(ACTION_DELETE); break;
    case 'D': runState.storeDirectories = 0; break;
    case 'e': FailRun(ERR_ARGUMENTS, "encryption not supported"); break;
    case 'f': SetAction(ACTION_FRESHEN); break;
    case 'F': ++runState.fixLevel; break;
    case 'g': runState.growInPlace = 1; break;
    case 'h': case 'H': case '?':
        FinishEarly();
        runState.keepPaths = 0;
        break;
    case 'i': case 'x':
        // With no names being read yet, only an update or freshen may go on to patterns, so u or f
        // has to come before i or x there.
        if (runState.nameState == NAMES_READING ||
            (runState.nameState == NAMES_ARCHIVE_READ &&
             (runState.action == ACTION_UPDATE || runState.action == ACTION_FRESHEN)))
            runState.nameState = NAMES_PATTERNS;
        else
            FailRun(ERR_ARGUMENTS, "nothing to select from");
        break;
    case 'j': runState.keepPaths = 0; break;
    case 'k': runState.dosNames = 1; break;
    case 'l': ++runState.LineEndMode; break;
    case 'L':
        FinishEarly();
        runState.moveFiles = 1;
        break;
    case 'm': runState.moveFiles = 1; break;
    case 'n': runState.storeSuffixes = nullptr; break;
    case 'o': runState.oldAsLatest = 1; break;
    case 'q':
        runState.showMessages = 0;
        // Stops at 0, so q without an earlier v leaves the level unchanged. Of q and v, the later
        // one decides showMessages.
        if (runState.verbosity != 0) --runState.verbosity;
        break;
    case 'r': runState.recurse = 1; break;
    case 'S': runState.includeSystemHidden = 1; break;
    case 't':
        // Zero means no date is set yet, so the refusal starts only once afterDate holds one.
        if (runState.afterDate != 0)
            FailRun(ERR_ARGUMENTS, "can only have one -t");
        else
            runState.nameState = NAMES_DATE;
        break;
    case 'T': runState.testArchive = 1; break;
    case 'u': SetAction(ACTION_UPDATE); break;
    case 'v':
        runState.showMessages = 1;
        ++runState.verbosity;
        break;
    case 'z': runState.replaceComment = 1; break;
    // Accepted without effect, where the default would fail the run.
    case '@': case 'p': break;
    default: {
        // The text needs 18 bytes: 16 before the letter, the letter and the terminator. FailRun
        // formats it before returning, so a local buffer lasts long enough.
        char context[32];
        std::snprintf(context, sizeof context, "no such option: %c", letter);
        FailRun(ERR_ARGUMENTS, context);
        break;
    }
    }
}
