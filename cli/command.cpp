// The command record pzip hands to the library. The library reads every word
// of its option vector that begins with "-" as option letters, wherever it
// stands, so a file called "-m" given as a name would turn on moving (and
// delete the originals). Every word that comes from a file name is therefore
// made safe here before it reaches the library.
#include "command.h"

#include <cstring>

namespace {

// A name to process as a word the library takes as that name.
bool MakeNameWord(const std::string &name, int16_t function, std::string *word,
                  std::string *error) {
    if (name.empty() || name[0] != '-' || name == "-") {
        *word = name;
        return true;
    }
    if (function == PZIP_DELETE) {
        // Entries are matched as patterns: a set holding only "-" matches the
        // dash and nothing else.
        *word = "[-]" + name.substr(1);
        return true;
    }
    if (name.find('/') == std::string::npos) {
        // The library lists the current folder for "./x" and takes what it
        // finds under the listed name, so the stored name has no "./".
        *word = "./" + name;
        return true;
    }
    *error = "cannot take '" + name +
             "': a name that begins with '-' can only name something in the current folder";
    return false;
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
    std::string name = archiveWord;
    for (char &c : name)
        if (c == '\\') c = '/';
    size_t slash = name.rfind('/');
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.find('.') == std::string::npos) name += ".zip";
    return name;
}

bool BuildCommand(const CliOptions &options, ZipCommand *command, CommandTexts *texts,
                  std::string *error) {
    std::memset(command, 0, sizeof *command);
    command->recordSize = sizeof(ZipCommand);
    command->Function = options.function;
    command->compFactor = options.level;

    if (options.archive == "-") {
        *error = "the archive must be a file, not '-'";
        return false;
    }
    if (options.archive.empty()) {
        *error = "the archive name is empty";
        return false;
    }
    texts->archive = options.archive[0] == '-' ? "./" + options.archive : options.archive;
    command->lpszZIPFile = texts->archive.c_str();

    for (const std::string &name : options.names) {
        std::string word;
        if (!MakeNameWord(name, options.function, &word, error)) return false;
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
