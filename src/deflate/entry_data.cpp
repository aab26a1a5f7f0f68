// An entry's data without the run: its file looked at, opened and measured,
// then stored or deflated into an output. Nothing here reads or changes the
// run's state, so the run's own thread and the workers that compress ahead
// of it do exactly the same.
#include <sys/stat.h>

#include <cstring>

#include "deflate/deflate.h"
#include "deflate/engine_internal.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "select/select.h"

namespace {

// A file shorter than this is deflated on one thread even where the run
// may share one entry out: the split's start (its ring, its engines, their
// wake-ups) costs more than it saves: below a few megabytes the split is
// slower than one thread. The bytes are the same either way; an input of
// unknown length is shared out.
constexpr int64_t SPLIT_SMALLEST_INPUT = int64_t{4} << 20;
// Where the pieces go to a pool's idle workers, the split starts no threads
// of its own, and takes parses for a quarter of the workers at most (the
// board shares out up to four entries at once, and each parse holds its
// memory): a tree's large files come together, and so all the cores work
// on them to the end, where the run would wait for the one finishing each.
// Their chunks are a quarter of a megabyte at the lazy levels, for more
// pieces to share; at the greedy levels the lead-in a parse makes before
// its chunk would cost as much again, and one worker is through a file of
// a few megabytes soon enough: a file is shared there from 16 MB. (Files
// shorter than these gain nothing from sharing, and their parses take
// memory the run's bound has no room for.)
// A file this long or longer (or the standard input) is compressed on the
// run's thread, which waits for it, one at a time: it takes parses for all.
constexpr int32_t BOARD_SHARE = 4;
constexpr int64_t BOARD_WHOLE_INPUT = int64_t{64} << 20;
constexpr uint32_t BOARD_CHUNK = 1u << 18;
constexpr uint32_t BOARD_GREEDY_CHUNK = 1u << 19;
constexpr int64_t BOARD_GREEDY_SMALLEST = int64_t{16} << 20;

// The threads an entry of this length is shared over, and its chunk size
// (0 for the split's own); 1 or less when it is deflated on one.
int32_t SplitThreads(const EntrySettings &settings, int64_t measuredLength, uint32_t *chunk) {
    *chunk = 0;
    if (settings.entryThreads < 2 || settings.lineEndMode != 0) return 1;
    if (!settings.taskBoard) return measuredLength < 0 || measuredLength >= SPLIT_SMALLEST_INPUT ? settings.entryThreads : 1;
    int64_t smallest = settings.level <= 3 ? BOARD_GREEDY_SMALLEST : SPLIT_SMALLEST_INPUT;
    if (measuredLength >= 0 && measuredLength < smallest) return 1;
    *chunk = settings.level <= 3 ? BOARD_GREEDY_CHUNK : BOARD_CHUNK;
    if (measuredLength < 0 || measuredLength >= BOARD_WHOLE_INPUT) return settings.entryThreads;
    int64_t chunks = measuredLength / *chunk;
    int32_t most = settings.entryThreads / BOARD_SHARE > 2 ? settings.entryThreads / BOARD_SHARE : 2;
    return chunks < most ? static_cast<int32_t>(chunks > 2 ? chunks : 2) : most;
}

// Bytes per read of an entry stored as it is: fewer, larger reads cost less,
// and each read is one progress report.
constexpr uint16_t COPY_CHUNK = 8192;

bool IsSuffixSeparator(char c) { return c == ':' || c == ';'; }

// True when name ends with one of the suffixes of list (separated by ':' or
// ';'), letter case ignored. An empty suffix matches every name.
bool EndsWithListedSuffix(const char *name, const char *list) {
    size_t nameLength = std::strlen(name);
    size_t end = std::strlen(list);
    for (;;) {
        size_t start = end;
        while (start > 0 && !IsSuffixSeparator(list[start - 1])) --start;
        size_t suffixLength = end - start;
        if (suffixLength <= nameLength) {
            const unsigned char *tail =
                reinterpret_cast<const unsigned char *>(name + nameLength - suffixLength);
            const unsigned char *suffix = reinterpret_cast<const unsigned char *>(list + start);
            size_t i = 0;
            while (i < suffixLength && UpperTable[tail[i]] == UpperTable[suffix[i]]) ++i;
            if (i == suffixLength) return true;
        }
        if (start == 0) return false;
        end = start - 1;
    }
}

// The matcher takes a failed read for the end of the input; an entry cut
// short that way must not pass for the whole file. The reader notes every
// failed read.
bool InputFailed(const EntryInput &input) { return input.readFailed; }

// Copies the input unchanged. 0 or a code; the compressed size is the bytes
// delivered.
int16_t StoreInput(EntryInput *input, const EntryOutput &output, bool isDirectory) {
    uint8_t *buffer = static_cast<uint8_t *>(AllocMemory(COPY_CHUNK));
    if (!buffer) return ERR_MEMORY;
    bool readFailed = false;
    while (!isDirectory) {
        uint16_t count = ReadSourceChunk(input, buffer, COPY_CHUNK);
        if (count == 0) break;
        if (count == READ_CHUNK_FAILED) {
            readFailed = true;
            break;
        }
        if (input->halt != 0) {
            FreeMemory(buffer);
            return input->halt;
        }
        if (!output.write(output.context, buffer, count)) {
            FreeMemory(buffer);
            return ERR_WRITE;
        }
    }
    FreeMemory(buffer);
    return readFailed ? ERR_READ : 0;
}

void DeflateSource(DeflateEngine **slot, const EntrySettings &settings, int64_t measuredLength, EntryInput *input,
                   const EntryOutput &output, EntryData *data) {
    if (!*slot) *slot = CreateEngine();
    DeflateEngine *engine = *slot;
    if (!engine) {
        data->code = ERR_MEMORY;
        data->failureContext = "compressor allocation";
        return;
    }
    StartBitWriter(engine, input, output);
    data->internalAttributes = 0xFFFF;
    ct_init(engine, settings.level, &data->internalAttributes, &data->method);
    uint32_t chunk = 0;
    int32_t threads = SplitThreads(settings, measuredLength, &chunk);
    if (threads > 1) {
        data->compressedSize = DeflateSplit(engine, settings.level, &data->flagBits, threads, chunk, nullptr,
                                            settings.taskBoard);
    } else {
        PrepareMatcher(engine, settings.level, &data->flagBits);
        data->compressedSize = DeflateStream(engine);
    }
    if (engine->failure != 0) {
        data->code = engine->failure;
        data->failureContext = engine->failureContext;
        data->failureUnreported = engine->failureContext == nullptr;
        return;
    }
    if (InputFailed(*input)) data->code = ERR_READ;
}

}  // namespace

bool IsStoredBySettings(const EntrySettings &settings, const char *externalName) {
    return settings.defaultMethod == 0 ||
           (settings.storeSuffixes && EndsWithListedSuffix(externalName, settings.storeSuffixes));
}

int16_t OpenEntrySource(const EntrySettings &settings, const char *externalName, bool nameIsDirectory,
                        EntrySource *source) {
    bool isDirectory = nameIsDirectory;
    uint32_t attributes = 0;
    int64_t size = -3;
    int64_t unixTime = -1;
    uint32_t fileTime = GetFileInfo(externalName, &attributes, &size, &unixTime, settings.keepLinks);
    if (fileTime == 0 || size < -2) return ERR_NOT_FOUND;
    source->isLink = S_ISLNK(attributes >> 16);
    if (size == -2) {
        isDirectory = true;
        size = 0;
    }

    int16_t method = IsStoredBySettings(settings, externalName) ? 0 : settings.defaultMethod;

    source->handle = -1;
    source->sourceLength = 0;
    source->measuredLength = -1;
    source->isStandardInput = std::strcmp(externalName, "-") == 0;
    if (!source->isStandardInput && isDirectory) {
        method = 0;
        size = 0;
    } else if (source->isLink) {
        // The link's own bytes, its target's text, never what it leads to.
        int handle = OpenLinkTarget(externalName);
        if (handle < 0) return ERR_NOT_FOUND;
        int64_t length = MeasureInputFile(handle);
        method = 0;
        size = length;
        source->measuredLength = length;
        source->sourceLength = length;
        source->handle = handle;
    } else {
        int handle = OpenInputFile(externalName);
        if (handle < 0) return ERR_NOT_FOUND;
        int64_t length = MeasureInputFile(handle);
        // Only a regular file is read (or the standard input): a FIFO or a
        // device put in the file's place since it was listed is not.
        if (length < 0 && !source->isStandardInput) {
            CloseInputFile(handle);
            return ERR_NOT_FOUND;
        }
        source->measuredLength = length;
        source->sourceLength = length < 0 ? 0 : length;
        source->handle = handle;
    }
    if (size == 0) method = 0;
    if (method == -1) method = 8;
    source->fileTime = fileTime;
    source->unixTime = unixTime;
    source->attributes = attributes;
    source->size = size;
    source->method = static_cast<uint16_t>(method);
    source->isDirectory = isDirectory;
    return 0;
}

void CompressSource(DeflateEngine **engine, const EntrySettings &settings, const EntrySource &source,
                    const EntryHooks *hooks, void *hookContext, const EntryOutput &output, EntryData *data) {
    *data = EntryData{};
    data->method = source.method;
    EntryInput input;
    // A link's target is a name: its bytes are never converted.
    StartEntryInput(&input, source.handle, source.isLink ? 0 : settings.lineEndMode, hooks, hookContext);
    input.regularFile = source.measuredLength >= 0;
    if (source.method == 8) {
        DeflateSource(engine, settings, source.measuredLength, &input, output, data);
    } else {
        data->code = StoreInput(&input, output, source.isDirectory && !source.isStandardInput);
        data->compressedSize = input.delivered;
    }
    data->crc = input.crc;
    data->delivered = input.delivered;
    data->taken = input.taken;
}
