// The pieces of the entry point: the option vector built from a record, the
// walk that makes the archive's directories, and the release of whatever a
// run still holds when it returns.
#ifndef PZIP_API_ENTRY_POINT_H
#define PZIP_API_ENTRY_POINT_H

#include <cstdint>

#include "pzip.h"

// The most words a record's lists give; the names of PZIPNames count apart
// (a list of files made by another program may hold any number).
constexpr int maxWords = 500;

// The option vector. All words, the word array itself, every copied string
// and a spare copy of the archive name for the directory walk live in one
// zero-filled block.
struct WordVector {
    char *block;
    char **words;          // count words and a null
    int count;
    const char *archiveWord;  // the archive name's word, whatever it reads
    char *walkName;        // the archive name with "/" separators, for the walk
    const char *comment;   // the copied comment text, not a word
    // The words of PZIPNames' names lie between these two: each is a name,
    // whatever its first character.
    const char *namesStart;
    const char *namesEnd;
};

// Builds the vector for the record; with names given (PZIPNames) they are
// the item words, whole, and lpszItemList is not read. Returns 0,
// ERR_ARGUMENTS (more than maxWords words besides PZIPNames' names, or
// Function not 1 to 4) or ERR_MEMORY. On success vector->block must be released with ReleaseWords.
int16_t BuildWordVector(const ZipCommand *command, const char *const *names, int32_t nameCount,
                        bool namesGiven, WordVector *vector);
void ReleaseWords(WordVector *vector);

// Makes sure every directory on the path of the archive name exists,
// creating the missing ones, without changing the current directory. name
// uses "/" separators and is restored before return. False when a directory
// can be neither found nor created.
bool MakeArchiveDirectories(char *name);

// Releases every name, list, stream and pattern a run still holds.
void ReleaseRunLeftovers();

#endif
