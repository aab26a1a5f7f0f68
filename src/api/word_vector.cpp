// The option vector the entry point makes of a command record: a first word
// "pzip", option words, the archive name, the item words and the pattern
// words, all in one block.
#include <cstdio>
#include <cstring>

#include "api/entry_point.h"
#include "platform/memory.h"

namespace {

// Two passes over the same steps: the first only measures (block is null),
// the second stores.
struct WordWriter {
    // Null during the measuring pass; every write into memory is guarded by it.
    char *block;
    // Offset of the next free byte; after the measuring pass, the total bytes the texts need.
    size_t used;
    char **words;
    int count;
    int nameCount;  // of count, the names of PZIPNames
};

char *StoreText(WordWriter *writer, const char *text, size_t length, const char *suffix) {
    size_t suffixLength = suffix ? std::strlen(suffix) : 0;
    char *place = nullptr;
    if (writer->block) {
        place = writer->block + writer->used;
        std::memcpy(place, text, length);
        if (suffixLength) std::memcpy(place + length, suffix, suffixLength);
        place[length + suffixLength] = '\0';
    }
    writer->used += length + suffixLength + 1;
    return place;
}

void AddWord(WordWriter *writer, const char *text, size_t length, const char *suffix = nullptr) {
    char *place = StoreText(writer, text, length, suffix);
    if (writer->block) writer->words[writer->count] = place;
    ++writer->count;
}

void AddWord(WordWriter *writer, const char *text) { AddWord(writer, text, std::strlen(text)); }

// A drive root such as C:\ gets a "." so that the engine sees a directory it
// can scan.
bool IsDriveRoot(const char *word, size_t length) {
    // The length is tested first, so word[1] and word[2] are read only when the word has them.
    return length == 3 && word[1] == ':' && word[2] == '\\';
}

void AddItemWord(WordWriter *writer, const char *word, size_t length) {
    AddWord(writer, word, length, IsDriveRoot(word, length) ? "." : nullptr);
}

// Every space (and no other character) ends a word: n spaces give n + 1
// words, empty ones included.
void AddListWords(WordWriter *writer, const char *list, bool items) {
    const char *start = list;
    for (const char *p = list;; ++p) {
        // The closing zero byte ends a word too, and the loop stops only after storing it. "a  b"
        // with two spaces gives "a", "" and "b"; an empty list gives one empty word.
        if (*p == ' ' || *p == '\0') {
            size_t length = static_cast<size_t>(p - start);
            if (items)
                AddItemWord(writer, start, length);
            else
                AddWord(writer, start, length);
            if (*p == '\0') break;
            start = p + 1;
        }
    }
}

// Runs once to measure and once to store, so its branches may depend only on the record and the
// names, never on the pass. An option that takes text is left out whole when its flag is set but
// its text is null.
void WriteWords(const ZipCommand *c, const char *const *names, int32_t nameCount, bool namesGiven,
                WordWriter *writer, WordVector *vector) {
    AddWord(writer, "pzip");
    if (c->deleteOriginalFlag) AddWord(writer, "-m");
    if (c->Function == PZIP_FRESHEN) AddWord(writer, "-f");
    if (c->Function == PZIP_DELETE) AddWord(writer, "-d");
    if (c->Function == PZIP_UPDATE) AddWord(writer, "-u");
    if (c->Function != PZIP_DELETE) {
        char level[16];
        int length = std::snprintf(level, sizeof level, "-%1d", c->compFactor);
        AddWord(writer, level, static_cast<size_t>(length));
    }
    if (c->noDirectoryNamesFlag) AddWord(writer, "-j");
    if (c->recurseFlag) AddWord(writer, "-r");
    if (c->fixFlag) AddWord(writer, "-F");
    if (c->fixHarderFlag) AddWord(writer, "-FF");
    if (c->growExistingFlag) AddWord(writer, "-g");
    if (c->convertLFtoCRLFFlag) AddWord(writer, "-l");
    if (c->addCommentFlag && c->lpszComment) {
        AddWord(writer, "-z");
        // Stored between the words' texts but not counted as a word, so nothing but this pointer
        // leads to it.
        vector->comment = StoreText(writer, c->lpszComment, std::strlen(c->lpszComment), nullptr);
    }
    if (c->dosifyFlag) AddWord(writer, "-k");
    if (c->quietFlag) AddWord(writer, "-q");
    if (c->oldAsLatestFlag) AddWord(writer, "-o");
    if (c->noDirectoryEntriesFlag) AddWord(writer, "-D");
    if (c->includeSysHiddenFlag) AddWord(writer, "-S");
    if (c->includeVolumeFlag) AddWord(writer, "-$");
    if (c->afterDateFlag && c->lpszDate) {
        AddWord(writer, "-t");
        AddWord(writer, c->lpszDate);
    }
    if (c->pathForTempFlag && c->lpszTempPath) {
        AddWord(writer, "-b");
        // The index is taken before AddWord raises the count, so it names the path's word and not
        // "-b".
        int at = writer->count;
        AddWord(writer, c->lpszTempPath);
        if (writer->block)
            for (char *p = writer->words[at]; *p; ++p)
                if (*p == '\\') *p = '/';
    }
    if (c->dontCompressTheseSuffixesFlag && c->lpszStoreSuffixes) {
        AddWord(writer, "-n");
        AddListWords(writer, c->lpszStoreSuffixes, false);
    }
    AddWord(writer, c->lpszZIPFile);
    // AddWord has already raised the count, hence the - 1.
    if (writer->block) vector->archiveWord = writer->words[writer->count - 1];
    if (namesGiven) {
        // The names are stored back to back, so a word is a name exactly when its address is at or
        // after namesStart and before namesEnd. With no names the two are equal and the range is
        // empty.
        if (writer->block) vector->namesStart = writer->block + writer->used;
        for (int32_t k = 0; k < nameCount; ++k) AddItemWord(writer, names[k], std::strlen(names[k]));
        if (writer->block) vector->namesEnd = writer->block + writer->used;
        writer->nameCount = nameCount;
    } else if (c->lpszItemList) {
        AddListWords(writer, c->lpszItemList, true);
    }
    if (c->includeOnlyFollowingFlag && c->lpszIncludeFollowing) {
        AddWord(writer, "-i");
        AddListWords(writer, c->lpszIncludeFollowing, false);
    }
    if (c->excludeFollowingFlag && c->lpExludeFollowing) {
        AddWord(writer, "-x");
        AddListWords(writer, c->lpExludeFollowing, false);
    }

    // The walk gets a copy of its own, with both separators made "/".
    vector->walkName = StoreText(writer, c->lpszZIPFile, std::strlen(c->lpszZIPFile), nullptr);
    // While measuring, walkName is null and must not be followed. The archive name's own word
    // keeps its backslashes.
    if (writer->block)
        for (char *p = vector->walkName; *p; ++p)
            if (*p == '\\') *p = '/';
}

}  // namespace

int16_t BuildWordVector(const ZipCommand *command, const char *const *names, int32_t nameCount,
                        bool namesGiven, WordVector *vector) {
    vector->block = nullptr;
    vector->words = nullptr;
    vector->count = 0;
    vector->archiveWord = nullptr;
    vector->walkName = nullptr;
    vector->comment = nullptr;
    vector->namesStart = nullptr;
    vector->namesEnd = nullptr;

    WordWriter measure = {nullptr, 0, nullptr, 0, 0};
    WriteWords(command, names, nameCount, namesGiven, &measure, vector);
    // "pzip" and the option words count towards the limit: 600 names with 12 other words pass,
    // while 501 words without names fail. Nothing is allocated yet, so there is nothing to
    // release.
    if (measure.count - measure.nameCount > maxWords) return ERR_ARGUMENTS;

    // The word array first, then the texts.
    size_t arrayBytes = (static_cast<size_t>(measure.count) + 1) * sizeof(char *);
    // The pointers go at the start of the block, where they are aligned; texts can begin at any
    // byte. With 4 words and 8-byte pointers the array takes 40 bytes, and the first text begins
    // at offset 40.
    char *memory = static_cast<char *>(AllocZeroed(arrayBytes + measure.used));
    if (!memory) return ERR_MEMORY;
    vector->block = memory;
    vector->words = reinterpret_cast<char **>(memory);
    // Checked only after measuring and allocating, so the block has to be released here; too many
    // words or a lack of memory is reported first.
    if (command->Function < PZIP_FRESHEN || command->Function > PZIP_ADD) {
        ReleaseWords(vector);
        return ERR_ARGUMENTS;
    }

    // Nothing checks bounds while storing: the block fits only because this pass repeats the
    // measured steps, so the record and its strings must not change in between.
    WordWriter store = {memory + arrayBytes, 0, vector->words, 0, 0};
    WriteWords(command, names, nameCount, namesGiven, &store, vector);
    vector->count = store.count;
    vector->words[store.count] = nullptr;
    return 0;
}

// Words, comment and walk name all point into the one block, so a single release ends them all;
// none may be used afterwards.
void ReleaseWords(WordVector *vector) {
    FreeMemory(vector->block);
    vector->block = nullptr;
    vector->words = nullptr;
    vector->count = 0;
    vector->archiveWord = nullptr;
    vector->walkName = nullptr;
    vector->comment = nullptr;
}
