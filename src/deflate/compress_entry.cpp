// Puts one file from disk into the archive being written: the item report,
// the provisional local header, the data (copied as it is, or deflated, or
// taken as a worker compressed it ahead), and then the final CRC and sizes,
// either by rewriting the local header in place or, on a stream that cannot
// be repositioned, in a data descriptor. Everything the host sees of an
// entry happens here, on the run's thread, in the same order however the
// data was made.
//
// A local header goes out before the data, so whether it carries the zip64
// field is settled ahead: for an input whose length is unknown (a pipe), and
// for one whose stored form may reach 4 GiB. A file that grows past that
// while it is read, with no field reserved, is written again with one.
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
                static_cast<int64_t>(taken < INT64_MAX ? taken : INT64_MAX));
    return runState.runError;
}

void WarnBinaryLineEnds(void *) { Warn("-l used on binary file", ""); }

const EntryHooks runThreadHooks = {ReportEntryProgress, WarnBinaryLineEnds};

// A file that shrank or grew while it was read is stored as the bytes read
// (the sizes and CRC describe them), and the user is told once. Something
// may still be writing it, so a move leaves it where it is.
void WarnIfSizeChanged(ZipEntry *entry, const EntryData &data, int64_t measuredLength) {
    entry->changedWhileRead = 0;
    if (measuredLength >= 0 && data.taken != static_cast<uint64_t>(measuredLength)) {
        Warn("file changed size while it was read, stored as read: ", entry->externalName);
        entry->changedWhileRead = 1;
    }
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
    std::snprintf(majorText, sizeof majorText, "Item %u of %u", static_cast<unsigned>(runState.itemNumber),
                  static_cast<unsigned>(runState.itemTotal));
    ReportMajor(majorText, runState.itemTotal, runState.itemNumber);
    ++runState.itemNumber;
}

// Whether the stored form of an input of this length may reach 4 GiB: LF to
// CR LF conversion can double it, and deflating data that does not compress
// adds a few bytes for every block (five per 16 KiB at most; the bound
// allows one in 2048 and a little more).
bool MayNeedZip64(int64_t length, uint16_t method) {
    if (length < 0) return true;
    uint64_t bound = static_cast<uint64_t>(length);
    if (runState.LineEndMode == 1) bound *= 2;
    if (method == 8) bound += bound / 2048 + 64;
    return NeedsZip64(bound);
}

// Version 1.0 for stored data, 2.0 for deflated, 4.5 once the entry uses a
// zip64 field (or will, for its offset, in the central header).
uint16_t NeededVersion(const ZipEntry *entry, uint16_t method) {
    if (entry->localZip64 || NeedsZip64(entry->localOffset)) return ZIP64_VERSION;
    return method == 0 ? 10 : 20;
}

// The fields a rewritten local header holds, and the central header too.
void SetRewrittenFields(ZipEntry *entry, uint16_t finalMethod) {
    entry->method = finalMethod;
    entry->versionNeeded = NeededVersion(entry, finalMethod);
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
    entry->uncompressedSize = data.delivered;
}

// Completes the entry once its data is written: the local header rewritten in
// place, or a data descriptor after the data.
int16_t FinishEntry(ZipEntry *entry, Stream *output, uint16_t finalMethod, int64_t size) {
    uint64_t entryEnd = runState.outputOffset;
    if (SeekStream(output, static_cast<int64_t>(entry->localOffset), SEEK_SET) != 0) {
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
        if (!entry->localZip64 && (NeedsZip64(entry->compressedSize) || NeedsZip64(entry->uncompressedSize))) {
            FailRun(ERR_TOO_BIG, "file grew to 4 GiB while read, past what its header can hold, "
                                 "on a zip file that cannot be rewound");
            return runState.runError;
        }
        int16_t result = WriteDataDescriptor(entry, output);
        if (result != 0) return result;
        runState.outputOffset += DescriptorLength(entry);
        entry->flags = entry->localFlags;
        return 0;
    }
    SetRewrittenFields(entry, finalMethod);
    int16_t result = WriteLocalHeader(entry, output);
    if (result != 0) return result;
    if (SeekStream(output, static_cast<int64_t>(entryEnd), SEEK_SET) != 0) return ERR_READ;
    return 0;
}

// An entry compressed ahead on an archive that can be stepped back over has
// its local header written once, as the rewrite would leave it (with the
// zip64 field where the serial run would end up with one); the stream is
// flushed where the rewrite would have flushed it, and set at the entry's
// end as the rewrite's last seek sets it (the stream's buffer then starts
// where it starts after the rewrite), so that a failing disk shows at the
// same entry, with the same message.
bool WritesFinalHeaderFirst(const PreparedEntry *prepared) {
    return prepared && prepared->archiveRewinds && prepared->data.code == 0;
}

int16_t FinishPreparedEntry(Stream *output, uint64_t entryEnd) {
    if (FlushStream(output) != 0 || StreamHasError(output)) {
        FailRun(ERR_WRITE, "unexpected error on zip file");
        return runState.runError;
    }
    if (SeekStream(output, static_cast<int64_t>(entryEnd), SEEK_SET) != 0) return ERR_READ;
    return 0;
}

// True when the archive can be positioned back at offset (not a pipe); it
// then stands there.
bool ArchiveCanRewind(Stream *output, uint64_t offset) {
    return SeekStream(output, static_cast<int64_t>(offset), SEEK_SET) == 0;
}

// Outcome of one pass over the entry's data that found the sizes too large
// for a header written without the zip64 field.
constexpr int16_t WRITE_AGAIN = -1;

// Writes the entry once from its opened source (or the data compressed
// ahead): local header, data, final values. 0, a code, or WRITE_AGAIN.
int16_t WriteEntryOnce(ZipEntry *entry, Stream *output, const EntrySettings &settings, const EntrySource &source,
                       const PreparedEntry *prepared, bool reserveZip64) {
    int64_t size = source.size;
    uint16_t finalMethod = source.method;
    entry->crc32 = 0;
    entry->flags = FLAG_DESCRIPTOR;
    entry->localFlags = FLAG_DESCRIPTOR;
    entry->method = finalMethod;
    entry->compressedSize = (finalMethod == 0 && size >= 0) ? static_cast<uint64_t>(size) : 0;
    entry->uncompressedSize = size >= 0 ? static_cast<uint64_t>(size) : 0;
    entry->diskStart = 0;
    entry->internalAttributes = 0;
    entry->localOffset = runState.outputOffset;
    entry->localZip64 = reserveZip64 ? 1 : 0;
    entry->versionNeeded = NeededVersion(entry, finalMethod);
    int16_t result = DescribeNewEntry(entry, source.attributes, source.unixTime);
    if (result != 0) return result;
    bool finalHeaderFirst = WritesFinalHeaderFirst(prepared);
    if (finalHeaderFirst) {
        const EntryData &ahead = prepared->data;
        if (NeedsZip64(ahead.compressedSize) || NeedsZip64(ahead.delivered)) entry->localZip64 = 1;
        SetDataFields(entry, ahead);
        SetRewrittenFields(entry, ahead.method);
    }

    result = WriteLocalHeader(entry, output);
    if (result != 0) return result;
    runState.outputOffset += LocalHeaderLength(entry);
    if (StreamHasError(output)) {
        FailRun(ERR_WRITE, "unexpected error on zip file");
        return runState.runError;
    }

    EntryData data;
    if (prepared)
        WritePreparedData(*prepared, output, &data);
    else
        CompressSource(&runState.compressor, settings, source, &runThreadHooks, nullptr, StreamOutput(output), &data);
    // A failure reported here may have closed the stream already.
    if (TakeDataFailure(data)) return runState.runError;
    if (CancelRequested()) return ERR_INTERRUPTED;
    if (data.code != 0) return data.code;
    if (!finalHeaderFirst) SetDataFields(entry, data);
    finalMethod = data.method;

    if (runState.runError != 0) return runState.runError;
    runState.outputOffset += data.compressedSize;
    if (!entry->localZip64 && (NeedsZip64(data.compressedSize) || NeedsZip64(data.delivered)) &&
        !source.isStandardInput && ArchiveCanRewind(output, entry->localOffset))
        return WRITE_AGAIN;
    CloseEntryInput();
    if (!source.isDirectory) WarnIfSizeChanged(entry, data, source.measuredLength);
    return finalHeaderFirst ? FinishPreparedEntry(output, runState.outputOffset)
                            : FinishEntry(entry, output, finalMethod, size);
}

}  // namespace

EntrySettings CurrentEntrySettings() {
    return EntrySettings{runState.defaultMethod, runState.compressionLevel, runState.LineEndMode,
                         runState.storeSuffixes, runState.entryThreads};
}

int16_t CompressEntry(ZipEntry *entry, Stream *output, const PreparedEntry *prepared) {
    ReportItem();
    std::strncpy(runState.CurrentName, entry->storedName, sizeof runState.CurrentName - 1);
    runState.CurrentName[sizeof runState.CurrentName - 1] = '\0';

    size_t nameLength = std::strlen(entry->storedName);
    if (nameLength > 0xFFFF) {
        FailRun(ERR_TOO_BIG, "a name in a zip file holds at most 65535 bytes");
        return runState.runError;
    }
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
    entry->dosDateTime = source.fileTime;

    bool reserve = !(source.isDirectory && !source.isStandardInput) && MayNeedZip64(source.measuredLength, source.method);
    int16_t result = WriteEntryOnce(entry, output, settings, source, prepared, reserve);
    if (result == WRITE_AGAIN) {
        // The file grew past what a header without the zip64 field holds:
        // the entry is written again from its start, with the field (from
        // the file opened anew, or from the data compressed ahead, which
        // holds all of it).
        CloseEntryInput();
        runState.outputOffset = entry->localOffset;
        bool reopened = TruncateStream(output, static_cast<int64_t>(entry->localOffset)) == 0;
        if (reopened && !prepared) {
            reopened = OpenEntrySource(settings, entry->externalName, isDirectory, &source) == 0;
            runState.inputHandle = source.handle;
            runState.sourceLength = source.sourceLength;
        }
        if (!reopened) {
            FailRun(ERR_WRITE, "was writing again a file that grew while read");
            return EndEntry(runState.runError);
        }
        result = WriteEntryOnce(entry, output, settings, source, prepared, true);
    }
    if (result != 0) return EndEntry(result);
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
