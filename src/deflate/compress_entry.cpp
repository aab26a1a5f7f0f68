// Puts one file from disk into the archive being written: the item report,
// the provisional local header, the data (copied as it is, or deflated, or
// taken as a worker compressed it ahead), and then the final CRC and sizes,
// either by rewriting the local header in place or, on a stream that cannot
// be repositioned, in a data descriptor. Everything the host sees of an
// entry happens here, on the run's thread, in the same order however the
// data was made.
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

constexpr uint16_t FLAG_DESCRIPTOR = 8;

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

// A file that shrank or grew while it was read is stored as the bytes read
// (the sizes and CRC describe them), and the user is told once.
void WarnIfSizeChanged(const ZipEntry *entry, const EntryData &data, int64_t measuredLength) {
    if (measuredLength >= 0 && data.taken != static_cast<uint64_t>(measuredLength))
        Warn("file changed size while it was read, stored as read: ", entry->externalName);
}

// The data's failure, as the serial run has always met it: reported with
// its context, or (a failed write, a stop the progress hook asked for) left
// in runError for the caller. True when the entry has failed so.
bool TakeDataFailure(const EntryData &data) {
    if (data.failureContext)
        FailRun(data.code, data.failureContext);
    else if (data.failureUnreported && runState.runError == 0)
        runState.runError = data.code;
    return runState.runError != 0;
}

// Tells the events of an entry compressed ahead while its output goes onto
// the archive, each after the output that came before it. A failed write
// ends the entry as it would have ended the compression (a deflated entry
// stops with runError, a stored one with ERR_TEMP_FILE), and so does a
// failure a callback brings about; otherwise the data's own result is
// taken. A cancel ends the telling where the serial run's next read would
// have seen it, and the entry then ends as a cancelled one.
void WritePreparedData(const PreparedEntry &prepared, Stream *output, EntryData *data) {
    *data = prepared.data;
    bool deflated = prepared.source.method == 8;
    uint64_t written = 0;
    auto writeUpTo = [&](uint64_t end) {
        bool copied = end <= written || prepared.copyOut(&prepared, written, end, output);
        if (end > written) written = end;
        if (copied && !StreamHasError(output)) return true;
        *data = prepared.data;
        data->failureContext = nullptr;
        data->failureUnreported = deflated;
        data->code = deflated ? ERR_WRITE : ERR_TEMP_FILE;
        return false;
    };
    for (uint32_t n = 0; n < prepared.eventCount; ++n) {
        const EntryEvent &event = prepared.events[n];
        if (!writeUpTo(event.outputOffset)) return;
        if (CancelRequested()) {
            *data = EntryData{};
            return;
        }
        if (event.kind == EVENT_PROGRESS)
            ReportEntryProgress(nullptr, event.taken);
        else
            WarnBinaryLineEnds(nullptr);
        if (runState.runError != 0) {
            data->code = runState.runError;
            data->failureContext = nullptr;
            data->failureUnreported = true;
            return;
        }
    }
    writeUpTo(prepared.outputLength);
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

// The fields a rewritten local header holds, and the central header too.
void SetRewrittenFields(ZipEntry *entry, uint16_t finalMethod) {
    entry->method = finalMethod;
    entry->versionNeeded = finalMethod == 0 ? 10 : 20;
    entry->flags = static_cast<uint16_t>(entry->flags & ~FLAG_DESCRIPTOR);
    entry->localFlags = entry->flags;
}

// The entry's values once its data is known.
void SetDataFields(ZipEntry *entry, const EntryData &data) {
    if (entry->method == 8) {
        entry->internalAttributes = data.internalAttributes;
        entry->flags = static_cast<uint16_t>(entry->flags | data.flagBits);
    }
    entry->crc32 = data.crc;
    entry->compressedSize = data.compressedSize;
    entry->uncompressedSize = static_cast<uint32_t>(data.delivered);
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
    SetRewrittenFields(entry, finalMethod);
    int16_t result = WriteLocalHeader(entry, output);
    if (result != 0) return result;
    if (SeekStream(output, entryEnd, SEEK_SET) != 0) return ERR_READ;
    return 0;
}

// An entry compressed ahead on an archive that can be stepped back over has
// its local header written once, as the rewrite would leave it; the stream
// is flushed where the rewrite would have flushed it, so that a failing disk
// shows at the same entry.
bool WritesFinalHeaderFirst(const PreparedEntry *prepared) {
    return prepared && prepared->archiveRewinds && prepared->data.code == 0;
}

int16_t FinishPreparedEntry(Stream *output) {
    if (FlushStream(output) != 0 || StreamHasError(output)) {
        FailRun(ERR_WRITE, "unexpected error on zip file");
        return runState.runError;
    }
    return 0;
}

}  // namespace

EntrySettings CurrentEntrySettings() {
    return EntrySettings{runState.defaultMethod, runState.compressionLevel, runState.LineEndMode,
                         runState.storeSuffixes};
}

int16_t CompressEntry(ZipEntry *entry, Stream *output, const PreparedEntry *prepared) {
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
    EntrySettings settings = CurrentEntrySettings();
    EntrySource source;
    runState.inputHandle = -1;
    runState.sourceLength = 0;
    int16_t opened = prepared ? prepared->openResult : OpenEntrySource(settings, entry->externalName, isDirectory, &source);
    if (opened != 0) return opened;
    if (prepared) source = prepared->source;
    runState.inputHandle = prepared ? -1 : source.handle;
    runState.sourceLength = source.sourceLength;
    int32_t size = source.size;
    uint16_t finalMethod = source.method;
    entry->dosDateTime = source.fileTime;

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
    int16_t result = DescribeNewEntry(entry, source.attributes, source.unixTime);
    if (result != 0) return EndEntry(result);
    bool finalHeaderFirst = WritesFinalHeaderFirst(prepared);
    if (finalHeaderFirst) {
        SetDataFields(entry, prepared->data);
        SetRewrittenFields(entry, prepared->data.method);
    }

    result = WriteLocalHeader(entry, output);
    if (result != 0) return EndEntry(result);
    runState.outputOffset += 30u + entry->nameLength + entry->localExtraLength;
    if (StreamHasError(output)) {
        FailRun(ERR_WRITE, "unexpected error on zip file");
        return EndEntry(runState.runError);
    }

    EntryData data;
    if (prepared)
        WritePreparedData(*prepared, output, &data);
    else
        CompressSource(&runState.compressor, settings, source, &runThreadHooks, nullptr, StreamOutput(output), &data);
    // A failure reported here may have closed the stream already.
    if (TakeDataFailure(data)) return EndEntry(runState.runError);
    if (CancelRequested()) return EndEntry(ERR_INTERRUPTED);
    if (data.code != 0) return EndEntry(data.code);
    if (!finalHeaderFirst) SetDataFields(entry, data);
    finalMethod = data.method;

    if (runState.runError != 0) return EndEntry(runState.runError);
    CloseEntryInput();
    if (!source.isDirectory) WarnIfSizeChanged(entry, data, source.measuredLength);
    uint32_t startOffset = runState.outputOffset;
    runState.outputOffset += data.compressedSize;
    if (runState.outputOffset < startOffset) return ERR_TOO_BIG;

    result = finalHeaderFirst ? FinishPreparedEntry(output) : FinishEntry(entry, output, finalMethod, size);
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
