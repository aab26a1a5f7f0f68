// Puts one file from disk into the archive being written: the item report,
// the provisional local header, the data (copied as it is, or deflated), and
// then the final CRC and sizes, either by rewriting the local header in place
// or, on a stream that cannot be repositioned, in a data descriptor.
#include <cstdio>
#include <cstring>

#include "archive/archive.h"
#include "deflate/deflate.h"
#include "deflate/engine_internal.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "run_state.h"
#include "select/select.h"

namespace {

constexpr uint16_t COPY_CHUNK = 8192;
constexpr uint16_t FLAG_DESCRIPTOR = 8;
// Neither a size nor an offset of the format may reach 4 GiB.
constexpr int64_t FORMAT_LIMIT = int64_t{1} << 32;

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

// A file that shrank or grew while it was read is stored as the bytes read
// (the sizes and CRC describe them), and the user is told once.
void WarnIfSizeChanged(const ZipEntry *entry, const EntryInput &input, int64_t measuredLength) {
    if (measuredLength >= 0 && input.taken != static_cast<uint64_t>(measuredLength))
        Warn("file changed size while it was read, stored as read: ", entry->externalName);
}

// The run's thread hears from the input at once: the percentage through the
// file, and the warning about line ends in a binary file. A failure the
// host's callback brought about stops the entry.
int16_t ReportEntryProgress(void *, uint64_t taken) {
    ReportMinor(runState.CurrentName, runState.sourceLength,
                static_cast<int32_t>(taken < INT32_MAX ? taken : INT32_MAX));
    return runState.runError;
}

void WarnBinaryLineEnds(void *) { Warn("-l used on binary file", ""); }

const EntryHooks runThreadHooks = {ReportEntryProgress, WarnBinaryLineEnds};

// The engine reports nothing itself. Its failure is reported here with the
// engine's context, or, for a failed write or a stop the progress hook asked
// for, left in runError for the caller. True when the entry has failed.
bool TakeEngineFailure(const DeflateEngine *engine) {
    if (engine->failure != 0) {
        if (engine->failureContext)
            FailRun(engine->failure, engine->failureContext);
        else if (runState.runError == 0)
            runState.runError = engine->failure;
    }
    return runState.runError != 0;
}

void CloseEntryInput() {
    if (runState.inputHandle >= 0) {
        CloseInputFile(runState.inputHandle);
        runState.inputHandle = -1;
    }
}

// The entry's input handle is closed on every way out.
int16_t EndEntry(int16_t code) {
    CloseEntryInput();
    return code;
}

void ReportItem() {
    runState.lastMinorPercent = 0;
    char majorText[64];
    // Both counts are unsigned: past 32767 items they still read upwards.
    std::snprintf(majorText, sizeof majorText, "Item %d of %d", static_cast<int>(runState.itemNumber),
                  static_cast<int>(runState.itemTotal));
    ReportMajor(majorText, runState.itemTotal, runState.itemNumber);
    ++runState.itemNumber;
}

// Copies the input unchanged. 0 or a code; the compressed size is the bytes
// delivered.
int16_t StoreInput(EntryInput *input, const EntryOutput &output, bool isDirectory) {
    uint8_t *buffer = static_cast<uint8_t *>(AllocMemory(COPY_CHUNK));
    if (!buffer) return ERR_MEMORY;
    bool readFailed = false;
    uint64_t total = 0;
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
        total += count;
        if (static_cast<int64_t>(total) >= FORMAT_LIMIT) {
            FreeMemory(buffer);
            return ERR_TOO_BIG;
        }
        if (!output.write(output.context, buffer, count)) {
            FreeMemory(buffer);
            return ERR_TEMP_FILE;
        }
    }
    FreeMemory(buffer);
    return readFailed ? ERR_READ : 0;
}

// Completes the entry once its data is written: the local header rewritten in
// place, or a data descriptor after the data.
int16_t FinishEntry(ZipEntry *entry, Stream *output, uint16_t finalMethod, int32_t size) {
    uint32_t entryEnd = runState.outputOffset;
    if (SeekStream(output, entry->localOffset, SEEK_SET) != 0) {
        if (StreamHasError(output)) {
            // The buffered data could not be written out: not a stream that
            // cannot seek, but a failing disk.
            FailRun(ERR_WRITE, "unexpected error on zip file");
            return runState.runError;
        }
        if (entry->method != finalMethod) {
            FailIncomplete("can't rewrite method");
            return runState.runError;
        }
        if (finalMethod == 0 && size < 0) {
            FailRun(ERR_ARGUMENTS, "zip -0 not supported for I/O on pipes or devices");
            return runState.runError;
        }
        int16_t result = WriteDataDescriptor(entry, output);
        if (result != 0) return result;
        if (runState.outputOffset + 16u < runState.outputOffset) return ERR_TOO_BIG;
        runState.outputOffset += 16;
        entry->flags = entry->localFlags;
        return 0;
    }
    entry->method = finalMethod;
    entry->versionNeeded = finalMethod == 0 ? 10 : 20;
    entry->flags = static_cast<uint16_t>(entry->flags & ~FLAG_DESCRIPTOR);
    entry->localFlags = entry->flags;
    int16_t result = WriteLocalHeader(entry, output);
    if (result != 0) return result;
    if (SeekStream(output, entryEnd, SEEK_SET) != 0) return ERR_READ;
    return 0;
}

}  // namespace

int16_t CompressEntry(ZipEntry *entry, Stream *output) {
    ReportItem();
    std::strncpy(runState.CurrentName, entry->storedName, sizeof runState.CurrentName - 1);
    runState.CurrentName[sizeof runState.CurrentName - 1] = '\0';

    size_t nameLength = std::strlen(entry->storedName);
    if (nameLength > 0xFFFF) return ERR_TOO_BIG;
    entry->nameLength = static_cast<uint16_t>(nameLength);
    bool isDirectory = nameLength > 0 && entry->storedName[nameLength - 1] == '/';

    // The entry's header fields are left alone until the input is open: an
    // old entry whose file cannot be read is carried over as it was, and its
    // central header must still agree with the local header copied raw.
    uint32_t attributes = 0;
    int32_t size = -3;
    int64_t unixTime = -1;
    uint32_t fileTime = GetFileInfo(entry->externalName, &attributes, &size, &unixTime);
    if (fileTime == 0 || size < -2) return ERR_NOT_FOUND;
    if (size == -2) {
        isDirectory = true;
        size = 0;
    }

    int16_t method = runState.defaultMethod;
    if (runState.storeSuffixes && EndsWithListedSuffix(entry->externalName, runState.storeSuffixes))
        method = 0;

    runState.inputHandle = -1;
    runState.sourceLength = 0;
    int64_t measuredLength = -1;
    bool isStandardInput = std::strcmp(entry->externalName, "-") == 0;
    if (!isStandardInput && isDirectory) {
        method = 0;
        size = 0;
    } else {
        runState.inputHandle = OpenInputFile(entry->externalName);
        if (runState.inputHandle < 0) {
            runState.inputHandle = -1;
            return ERR_NOT_FOUND;
        }
        int64_t length = MeasureInputFile(runState.inputHandle);
        // Only a regular file is read (or the standard input): a FIFO or a
        // device put in the file's place since it was listed is not.
        if (length < 0 && !isStandardInput) return EndEntry(ERR_NOT_FOUND);
        measuredLength = length;
        // A file that does not fit the format is refused, not wrapped; with
        // LF to CR LF conversion the data can grow to twice its length.
        int64_t limit = runState.LineEndMode == 1 ? FORMAT_LIMIT / 2 : FORMAT_LIMIT;
        if (length >= limit) return EndEntry(ERR_TOO_BIG);
        if (length > INT32_MAX) length = INT32_MAX;
        runState.sourceLength = length < 0 ? 0 : static_cast<int32_t>(length);
    }
    entry->dosDateTime = fileTime;
    if (size == 0) method = 0;
    if (method == -1) method = 8;
    uint16_t finalMethod = static_cast<uint16_t>(method);

    entry->versionNeeded = finalMethod == 0 ? 10 : 20;
    entry->crc32 = 0;
    entry->flags = FLAG_DESCRIPTOR;
    entry->localFlags = FLAG_DESCRIPTOR;
    entry->method = finalMethod;
    entry->compressedSize = (finalMethod == 0 && size >= 0) ? static_cast<uint32_t>(size) : 0;
    entry->uncompressedSize = size >= 0 ? static_cast<uint32_t>(size) : 0;
    entry->diskStart = 0;
    entry->internalAttributes = 0;
    entry->localOffset = runState.outputOffset;
    int16_t result = DescribeNewEntry(entry, attributes, unixTime);
    if (result != 0) return EndEntry(result);

    result = WriteLocalHeader(entry, output);
    if (result != 0) return EndEntry(result);
    runState.outputOffset += 30u + entry->nameLength + entry->localExtraLength;
    if (StreamHasError(output)) {
        FailRun(ERR_WRITE, "unexpected error on zip file");
        return EndEntry(runState.runError);
    }

    EntryInput input;
    StartEntryInput(&input, runState.inputHandle, runState.LineEndMode, &runThreadHooks, nullptr);

    uint32_t compressedSize;
    if (finalMethod == 8) {
        if (!runState.compressor) runState.compressor = CreateEngine();
        DeflateEngine *engine = runState.compressor;
        if (!engine) {
            FailRun(ERR_MEMORY, "compressor allocation");
            return EndEntry(runState.runError);
        }
        StartBitWriter(engine, &input, StreamOutput(output));
        entry->internalAttributes = 0xFFFF;
        ct_init(engine, runState.compressionLevel, &entry->internalAttributes, &finalMethod);
        PrepareMatcher(engine, runState.compressionLevel, &entry->flags);
        compressedSize = DeflateStream(engine);
        // A failure reported here may have closed the stream already.
        if (TakeEngineFailure(engine)) return EndEntry(runState.runError);
        if (CancelRequested()) return EndEntry(ERR_INTERRUPTED);
        // The deflated size is worked out in 32 bits; the bytes written tell
        // whether the true size went past what the format can hold.
        if (static_cast<int64_t>(engine->bytesWritten) >= FORMAT_LIMIT) return EndEntry(ERR_TOO_BIG);
        if (InputFailed(input)) return EndEntry(ERR_READ);
    } else {
        result = StoreInput(&input, StreamOutput(output), isDirectory && !isStandardInput);
        if (CancelRequested()) return EndEntry(ERR_INTERRUPTED);
        if (result != 0) return EndEntry(result);
        compressedSize = static_cast<uint32_t>(input.delivered);
    }

    if (runState.runError != 0) return EndEntry(runState.runError);
    CloseEntryInput();
    if (!isDirectory) WarnIfSizeChanged(entry, input, measuredLength);
    uint32_t startOffset = runState.outputOffset;
    runState.outputOffset += compressedSize;
    if (runState.outputOffset < startOffset) return ERR_TOO_BIG;
    entry->crc32 = input.crc;
    entry->compressedSize = compressedSize;
    entry->uncompressedSize = static_cast<uint32_t>(input.delivered);

    result = FinishEntry(entry, output, finalMethod, size);
    if (result != 0) return result;
    // A byte of a fixed header part that was not written shows only in the
    // stream's error state; the entry is not complete then.
    if (StreamHasError(output)) {
        FailRun(ERR_WRITE, "unexpected error on zip file");
        return runState.runError;
    }

    if (entry->localExtraLength != 0) {
        if (entry->localExtra != entry->centralExtra) FreeMemory(entry->localExtra);
        entry->localExtraLength = 0;
    }
    // Dropped either way, so that a shared block now belongs to centralExtra
    // alone and is released with it.
    entry->localExtra = nullptr;
    return 0;
}
