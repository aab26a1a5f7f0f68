// The command line of pzip, read into one record of everything it asks for.
#ifndef PZIP_CLI_OPTIONS_H
#define PZIP_CLI_OPTIONS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct CliOptions {
    int16_t function = 4;  // PZIP_ADD unless -f, -u or -d
    char actionLetter = 0; // the letter that chose it, for the one-action check
    int16_t level = 6;
    bool recurse = false, junkPaths = false, dosNames = false, quiet = false;
    int fixCount = 0;      // -F once: fix; twice (-FF): fix harder
    bool volumeLabel = false, moveFiles = false, growInPlace = false, lineEnds = false;
    bool oldAsLatest = false, noDirectoryEntries = false, systemHidden = false, log = false;
    bool hasTempPath = false, hasComment = false, hasDate = false, hasSuffixes = false;
    std::string tempPath, comment, date, suffixes;
    bool hasIncludes = false, hasExcludes = false;
    std::vector<std::string> includes, excludes;
    bool hasArchive = false;
    std::string archive;
    std::vector<std::string> names;
    // --names-from FILE ("-": standard input), one name a line or, with
    // --null, ending in a zero byte.
    bool hasNamesFrom = false, nullSeparated = false;
    std::string namesFrom;
    int32_t threads = 0;   // --threads: 0 one per processor, 1 none besides the run's own
    // Long options that are named settings of the library, in the order
    // given: the word that gave each (for messages), the setting's name and
    // its value.
    struct Setting {
        std::string word, name, value;
    };
    std::vector<Setting> settings;
};

enum ParseOutcome { PARSE_RUN, PARSE_HELP, PARSE_VERSION, PARSE_ERROR };

// Reads argv into options. On PARSE_ERROR, error holds one line saying what
// is wrong (without the "pzip: " in front).
ParseOutcome ParseCommandLine(int argc, char **argv, CliOptions *options, std::string *error);

// The whole help text.
void PrintUsage(FILE *to);

// The usage line and where to find more: what follows a refused command line,
// so that the reason stays in sight.
void PrintUsageHint(FILE *to);

#endif
