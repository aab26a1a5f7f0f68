// Turning the parsed command line into the library's command record and the
// list of whole names that goes beside it.
#ifndef PZIP_CLI_COMMAND_H
#define PZIP_CLI_COMMAND_H

#include <string>
#include <vector>

#include "options.h"
#include "pzip.h"

// The texts the record points into; they must outlive the run.
struct CommandTexts {
    std::string archive, tempPath, includes, excludes;
    std::vector<std::string> names;
    std::vector<const char *> namePointers;
};

// Fills command and texts from options. False, with error set, for a word
// the library would misread (see command.cpp).
bool BuildCommand(const CliOptions &options, ZipCommand *command, CommandTexts *texts,
                  std::string *error);

// The file the library writes for an archive word, as the library itself
// names it (PZIPArchiveName).
std::string ArchiveFileName(const std::string &archiveWord);

#endif
