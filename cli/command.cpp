// The command record pzip hands to the library. The names go to PZIPNames,
// which takes each whole (a file called "-m" is a name, never the option
// that deletes the originals); what is done to them here keeps the
// library's wildcards and drive letters from reading more into a name that
// the shell has already made.
#include "command.h"

#include <sys/stat.h>

#include <cstring>

namespace {

const char *const wildcardCharacters = "*?[";

// The library reads * ? [ in a name as wildcards, which it matches only in
// the last part. A name the shell has already expanded is a real file: its
// wildcard characters are put in sets of their own so that it names that
// file and no other ("star*.txt" must not take "starfish.txt" too).
bool EscapeWildcards(const std::string &name, std::string *word, std::string *error) {
    size_t slash = name.rfind('/');
    size_t lastPart = slash == std::string::npos ? 0 : slash + 1;
    if (name.find_first_of(wildcardCharacters) < lastPart) {
        *error = "cannot take '" + name +
                 "': * ? and [ are wildcards, and wildcards may stand only in the last part "
                 "of a name (take its folder with -r instead)";
        return false;
    }
    struct stat status;
    if (name.find_first_of(wildcardCharacters) == std::string::npos ||
        lstat(name.c_str(), &status) != 0) {
        *word = name;
        return true;
    }
    *word = name.substr(0, lastPart);
    for (size_t i = lastPart; i < name.size(); ++i) {
        if (std::strchr(wildcardCharacters, name[i])) {
            *word += '[';
            *word += name[i];
            *word += ']';
        } else {
            *word += name[i];
        }
    }
    return true;
}

// A name to process as a word the library takes as that name.
bool MakeNameWord(const std::string &given, int16_t function, std::string *word,
                  std::string *error) {
    std::string name = given;
    if (function != PZIP_DELETE) {
        if (!EscapeWildcards(given, &name, error)) return false;
        // "c:..." is a DOS drive to the library: it would store the name
        // without its first two characters.
        if (name.size() >= 2 && name[1] == ':') {
            *error = "cannot take '" + given +
                     "': a name whose second character is ':' is read as a DOS drive";
            return false;
        }
        // Elsewhere a ':' in a name of the current folder would still be read
        // as the end of a drive; behind "./" it is a plain character.
        if (name.find(':') != std::string::npos && name.find('/') == std::string::npos) {
            *word = "./" + name;
            return true;
        }
    }
    // PZIPNames takes every name as a name, one that begins with "-" too.
    *word = name;
    return true;
}

std::string JoinWords(const std::vector<std::string> &words) {
    std::string joined;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) joined += ' ';
        joined += words[i];
    }
    return joined;
}

}  // namespace

std::string ArchiveFileName(const std::string &archiveWord) {
    std::string name(PZIPArchiveName(archiveWord.c_str(), nullptr, 0), '\0');
    PZIPArchiveName(archiveWord.c_str(), name.data(), name.size() + 1);
    return name;
}

bool BuildCommand(const CliOptions &options, ZipCommand *command, CommandTexts *texts,
                  std::string *error) {
    std::memset(command, 0, sizeof *command);
    command->recordSize = sizeof(ZipCommand);
    command->Function = options.function;
    command->compFactor = options.level;

    if (options.archive.empty()) {
        *error = "the archive name is empty";
        return false;
    }
    // "-" alone is standard output; any other name that begins with "-" is
    // a file.
    texts->archive = options.archive[0] == '-' && options.archive != "-" ? "./" + options.archive : options.archive;
    command->lpszZIPFile = texts->archive.c_str();

    for (const std::string &name : options.names) {
        std::string word;
        // With --names-from the library takes every name as it is (the
        // "plain-names" setting): there is nothing to escape.
        if (options.hasNamesFrom)
            word = name;
        else if (!MakeNameWord(name, options.function, &word, error))
            return false;
        texts->names.push_back(word);
    }
    for (const std::string &word : texts->names) texts->namePointers.push_back(word.c_str());

    command->dosifyFlag = options.dosNames;
    command->recurseFlag = options.recurse;
    command->quietFlag = options.quiet;
    if (options.hasTempPath) {
        texts->tempPath = options.tempPath[0] == '-' ? "./" + options.tempPath : options.tempPath;
        command->pathForTempFlag = 1;
        command->lpszTempPath = texts->tempPath.c_str();
    }
    command->fixFlag = options.fixCount == 1;
    command->fixHarderFlag = options.fixCount >= 2;
    command->includeVolumeFlag = options.volumeLabel;
    command->deleteOriginalFlag = options.moveFiles;
    command->growExistingFlag = options.growInPlace;
    command->noDirectoryNamesFlag = options.junkPaths;
    command->convertLFtoCRLFFlag = options.lineEnds;
    if (options.hasComment) {
        command->addCommentFlag = 1;
        command->lpszComment = options.comment.c_str();
    }
    if (options.hasDate) {
        command->afterDateFlag = 1;
        command->lpszDate = options.date.c_str();
    }
    command->oldAsLatestFlag = options.oldAsLatest;
    if (options.hasIncludes) {
        texts->includes = JoinWords(options.includes);
        command->includeOnlyFollowingFlag = 1;
        command->lpszIncludeFollowing = texts->includes.c_str();
    }
    if (options.hasExcludes) {
        texts->excludes = JoinWords(options.excludes);
        command->excludeFollowingFlag = 1;
        command->lpExludeFollowing = texts->excludes.c_str();
    }
    command->noDirectoryEntriesFlag = options.noDirectoryEntries;
    command->includeSysHiddenFlag = options.systemHidden;
    if (options.hasSuffixes) {
        command->dontCompressTheseSuffixesFlag = 1;
        command->lpszStoreSuffixes = options.suffixes.c_str();
    }
    command->logFlag = options.log;
    return true;
}
