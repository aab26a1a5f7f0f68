// The engine's main routine: the words become the run's settings, then the
// pipeline writes the archive.
#include "driver/driver.h"
#include "driver/entry_pool.h"
#include "driver/options.h"
#include "driver/pipeline.h"
#include "run_state.h"
#include "select/select.h"

namespace {

int16_t RunMergedWords(int count, char **words) {
    int mergedCount = count;
    char **merged = words;
    MergeZipOptions(count, words, &mergedCount, &merged);
    if (runState.runError) return runState.runError;
    ReadSourceDateEpoch();
    if (runState.runError) return runState.runError;

    runState.archiveName = nullptr;
    runState.tempName = nullptr;
    runState.outputFile = nullptr;
    runState.nameState = NAMES_BEFORE_ARCHIVE;
    runState.namesGiven = 0;
    runState.growInPlace = 0;

    BuildPatternList(mergedCount, merged);
    if (runState.runError) return runState.runError;
    // The thread setting is read once: the scan may list directories ahead
    // on the run's threads, which then compress.
    runState.runThreads = WorkersForRun();
    int16_t read = ReadWords(mergedCount, merged);
    StopListingAhead();
    // The pool the scan may have started reads the merged words (the
    // suffix list): it stops with the run, whichever way it ends.
    int16_t code = read != 0 ? runState.runError : RunPipeline();
    StopRunPool();
    return code;
}

}  // namespace

int16_t RunZipEngine(int wordCount, char **words) {
    int16_t code = RunMergedWords(wordCount, words);
    // The merged words live only as long as the run; the suffix list may
    // point into them, so nothing may read it after this.
    ReleaseMergedOptions();
    return code;
}
