// The second half of a run and the steps shared with the option letters.
#ifndef PZIP_ENGINE_PIPELINE_H
#define PZIP_ENGINE_PIPELINE_H

#include <cstdint>

// Everything after the words are read: selection, writing the new archive,
// replacing the old one, finishing. Returns the run's code.
int16_t RunPipeline();
// Archive time, release of names and lists, moved files deleted.
void RunFinishingSteps();
// The checks on the settings once all words are read; failures go through
// FailRun.
void CheckSettingsAfterWords();
// The suffix list (-n) the run stores by, as those checks leave it: null
// for none.
const char *SuffixesInForce(const char *suffixes, int16_t level);

#endif
