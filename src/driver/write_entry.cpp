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
//
// On an archive written front to back (standard output) a stored entry gets
// its CRC and sizes in the local header, never in a data descriptor: a
// reader that streams the archive cannot find the end of stored data
// otherwise (Java's ZipInputStream refuses such an entry). The file is read
// twice for that, a measuring pass and then the one that writes it.
#include <cstdio>
#include <cstring>

#include "archive/archive.h"
#include "deflate/deflate.h"
#include "driver/entry_writer.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "run_state.h"
#include "select/select.h"

namespace {

constexpr uint16_t FLAG_DESCRIPTOR = 8;

// The entry under way (entries go into the archive on the run's thread
// alone): how it is attempted, and what the host has been told of it, so
// that an attempt made again tells only what comes after.
struct EntryTold {
    EntryAttempt attempt;
    bool progressTold;
    uint64_t progressTaken;   // the bytes read at the last progress told
    bool lineEndsTold;
    bool sizeChangeTold;
};
EntryTold told;

// The run's thread hears from the input at once: the percentage through the
// file, and the warning about line ends in a binary file. A failure the
// host's callback brought about stops the entry.
int16_t ReportEntryProgress(void *, uint64_t taken) {
    if (told.attempt == ATTEMPT_AGAIN && told.progressTold && taken <= told.progressTaken) return runState.runError;
    ReportMinor(runState.CurrentName, runState.sourceLength,
                static_cast<int64_t>(taken < INT64_MAX ? taken : INT64_MAX));
    told.progressTold = true;
    told.progressTaken = taken;
    return runState.runError;
}

void WarnBinaryLineEnds(void *) {
    if (told.attempt == ATTEMPT_AGAIN && told.lineEndsTold) return;
    Warn("-l used on binary file", "");
    told.lineEndsTold = true;
}

// True when a first attempt is to give up at a failure with this code (or
// at a failed write that left the stream in its error state): memory short,
// or the disk full, while the workers may hold what was missing.
bool GivesUp(Stream *output, int16_t code) {
    return told.attempt == ATTEMPT_FIRST && (code == ERR_MEMORY || StreamOutOfSpace(output));
}

const EntryHooks runThreadHooks = {ReportEntryProgress, WarnBinaryLineEnds};

// A file that shrank or grew while it was read is stored as the bytes read
// (the sizes and CRC describe them), and the user is told once. Something
// may still be writing it, so a move leaves it where it is.
void WarnIfSizeChanged(ZipEntry *entry, const EntryData &data, int64_t measuredLength) {
    entry->changedWhileRead = 0;
    if (measuredLength >= 0 && data.taken != static_cast<uint64_t>(measuredLength)) {
        if (!(told.attempt == ATTEMPT_AGAIN && told.sizeChangeTold))
            Warn("file changed size while it was read, stored as read: ", entry->externalName);
        told.sizeChangeTold = true;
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
// ends the entry as it would have ended the compression, with ERR_WRITE (a
// deflated entry stops with runError, a stored one with the data's code),
// and so does a failure a callback brings about; otherwise the data's own
// result is taken. A cancel ends the telling where the serial run's next
// read would have seen it, and the entry then ends as a cancelled one.
// Output held aside that cannot be read back (its spill file failing, or no
// memory to copy it through) sets *heldLost: the entry is then given up, to
// be compressed again.
void WritePreparedData(const PreparedEntry &prepared, Stream *output, EntryData *data, bool *heldLost) {
    *data = prepared.data;
    *heldLost = false;
    bool deflated = prepared.source.method == 8;
    uint64_t written = 0;
    auto writeUpTo = [&](uint64_t end) {
        bool copied = end <= written || prepared.copyOut(&prepared, written, end, output);
        if (end > written) written = end;
        if (copied && !StreamHasError(output)) return true;
        *heldLost = !copied && !StreamHasError(output);
        *data = prepared.data;
        data->failureContext = nullptr;
        data->failureUnreported = deflated;
        data->code = ERR_WRITE;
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
            if (GivesUp(output, ERR_WRITE)) return ENTRY_GIVEN_UP;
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
        // Sizes past 4 GiB behind a local header without the zip64 field
        // (standard input, or a file that grew while read) go into the
        // zip64 form of the descriptor, as streaming readers expect: they
        // take the wide form when the data they read passes 4 GiB. From here
        // the flag stands for the descriptor's width; the header is out.
        if (!entry->localZip64 && (NeedsZip64(entry->compressedSize) || NeedsZip64(entry->uncompressedSize)))
            entry->localZip64 = 1;
        int16_t result = WriteDataDescriptor(entry, output);
        if (result != 0) return result;
        runState.outputOffset += DescriptorLength(entry);
        entry->flags = entry->localFlags;
        return 0;
    }
    SetRewrittenFields(entry, finalMethod);
    int16_t result = WriteLocalHeader(entry, output);
    if (result != 0) return GivesUp(output, result) ? ENTRY_GIVEN_UP : result;
    // Standard output is never positioned: there the rewrite is never made
    // either.
    if (StreamIsSequential(output)) return 0;
    if (SeekStream(output, static_cast<int64_t>(entryEnd), SEEK_SET) != 0) return ERR_READ;
    return 0;
}

// An entry compressed ahead on an archive that can be stepped back over has
// its local header written once, as the rewrite would leave it (with the
// zip64 field where the serial run would end up with one); the stream is
// flushed where the rewrite would have flushed it, and its writes then go
// out as after the rewrite's last seek to the entry's end (at the same
// multiples of the buffer's size), so that a failing disk shows at the
// same entry, with the same message.
//
// A stored entry compressed ahead on an archive that cannot be rewound has
// its final header first too, as the measuring pass gives it when the run's
// thread reads the file itself.
bool WritesFinalHeaderFirst(const PreparedEntry *prepared) {
    if (!prepared || prepared->data.code != 0) return false;
    return prepared->archiveRewinds || (prepared->data.method == 0 && !prepared->source.isStandardInput);
}

int16_t FinishPreparedEntry(Stream *output, uint64_t entryEnd) {
    if (FlushStream(output) != 0 || StreamHasError(output)) {
        if (GivesUp(output, ERR_WRITE)) return ENTRY_GIVEN_UP;
        FailRun(ERR_WRITE, "unexpected error on zip file");
        return runState.runError;
    }
    // Standard output is never positioned: there the rewrite is never made
    // either. The stream stands at the entry's end already: only the
    // buffer's place is set as the seek sets it, without the seek's reading
    // back of the part of a block before the end.
    if (StreamIsSequential(output)) return 0;
    if (AlignStreamWrites(output, static_cast<int64_t>(entryEnd)) != 0) return ERR_READ;
    return 0;
}

// True when the archive can be positioned back at offset (not a pipe); it
// then stands there.
bool ArchiveCanRewind(Stream *output, uint64_t offset) {
    return SeekStream(output, static_cast<int64_t>(offset), SEEK_SET) == 0;
}

bool DiscardBytes(void *, const uint8_t *, size_t) { return true; }
uint16_t NeverRewinds(void *) { return 0; }

// The measuring pass of a stored entry on an archive that cannot be
// rewound: the CRC and sizes of the data as it will be stored (line ends
// converted and all), the file then put back at its start. 0 or a code.
int16_t MeasureStoredSource(const EntrySettings &settings, const EntrySource &source, EntryData *measured) {
    EntryOutput sink{nullptr, DiscardBytes, NeverRewinds};
    CompressSource(&runState.compressor, settings, source, nullptr, nullptr, sink, measured);
    if (CancelRequested()) return ERR_INTERRUPTED;
    if (measured->code != 0) return measured->code;
    if (source.handle >= 0 && RewindInputFile(source.handle) != 0) return ERR_READ;
    return 0;
}

// True when the data written differs from what the measuring pass found:
// the file changed between the two reads.
bool DiffersFromMeasured(const EntryData &data, const EntryData &measured) {
    return data.crc != measured.crc || data.delivered != measured.delivered ||
           data.compressedSize != measured.compressedSize;
}

// Outcome of one pass over the entry's data that found the sizes too large
// for a header written without the zip64 field.
constexpr int16_t WRITE_AGAIN = -1;

// Outcome of a pass that deflated the data and found it stored after all,
// on a run that aligns stored entries: written again with the padding.
constexpr int16_t WRITE_STORED_AGAIN = -3;

// Pads the local header so that a stored entry's data starts aligned; an
// entry the header cannot pad goes out as it is, with a warning.
int16_t AlignStoredEntry(ZipEntry *entry) {
    bool aligned = false;
    int16_t result = AlignLocalData(entry, entry->localOffset, &aligned);
    if (result == 0 && !aligned) Warn("stored entry left unaligned, its header cannot hold the padding: ",
                                      entry->storedName);
    return result;
}

// Writes the entry once from its opened source (or the data compressed
// ahead): local header, data, final values. 0, a code, WRITE_AGAIN or
// WRITE_STORED_AGAIN. measured: the measuring pass of a stored entry, or
// null. padAsStored: align as a stored entry, whatever the method the data
// starts with.
int16_t WriteEntryOnce(ZipEntry *entry, Stream *output, const EntrySettings &settings, const EntrySource &source,
                       const PreparedEntry *prepared, const EntryData *measured, bool reserveZip64,
                       bool padAsStored) {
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
    if (result != 0) return GivesUp(output, result) ? ENTRY_GIVEN_UP : result;
    bool finalHeaderFirst = WritesFinalHeaderFirst(prepared) || measured;
    if (finalHeaderFirst) {
        const EntryData &ahead = measured ? *measured : prepared->data;
        if (NeedsZip64(ahead.compressedSize) || NeedsZip64(ahead.delivered)) entry->localZip64 = 1;
        SetDataFields(entry, ahead);
        SetRewrittenFields(entry, ahead.method);
    }
    bool alignsData = runState.settings.alignment != 0;
    if (alignsData && (finalHeaderFirst ? entry->method == 0 : (finalMethod == 0 || padAsStored))) {
        result = AlignStoredEntry(entry);
        if (result != 0) return GivesUp(output, result) ? ENTRY_GIVEN_UP : result;
    }

    result = WriteLocalHeader(entry, output);
    if (result != 0) return GivesUp(output, result) ? ENTRY_GIVEN_UP : result;
    runState.outputOffset += LocalHeaderLength(entry);
    if (StreamHasError(output)) {
        if (GivesUp(output, ERR_WRITE)) return ENTRY_GIVEN_UP;
        FailRun(ERR_WRITE, "unexpected error on zip file");
        return runState.runError;
    }

    EntryData data;
    bool heldLost = false;
    if (prepared)
        WritePreparedData(*prepared, output, &data, &heldLost);
    else
        CompressSource(&runState.compressor, settings, source, &runThreadHooks, nullptr, StreamOutput(output), &data);
    if (data.code != 0 && (heldLost || GivesUp(output, data.code)) && told.attempt == ATTEMPT_FIRST)
        return ENTRY_GIVEN_UP;
    // A failure reported here may have closed the stream already.
    if (TakeDataFailure(data)) return runState.runError;
    if (CancelRequested()) return ERR_INTERRUPTED;
    if (data.code != 0) return data.code;
    if (!finalHeaderFirst) SetDataFields(entry, data);
    finalMethod = data.method;

    if (runState.runError != 0) return runState.runError;
    runState.outputOffset += data.compressedSize;
    if (measured && DiffersFromMeasured(data, *measured)) {
        char context[1200];
        std::snprintf(context, sizeof context, "file changed while it was read twice for a zip file that cannot be rewound: %s",
                      entry->externalName);
        FailRun(ERR_INCOMPLETE, context);
        return runState.runError;
    }
    if (!entry->localZip64 && (NeedsZip64(data.compressedSize) || NeedsZip64(data.delivered)) &&
        !source.isStandardInput && ArchiveCanRewind(output, entry->localOffset))
        return WRITE_AGAIN;
    if (alignsData && !padAsStored && !finalHeaderFirst && source.method != 0 && finalMethod == 0 &&
        !source.isStandardInput && ArchiveCanRewind(output, entry->localOffset))
        return WRITE_STORED_AGAIN;
    CloseEntryInput();
    if (!source.isDirectory) WarnIfSizeChanged(entry, data, source.measuredLength);
    return finalHeaderFirst ? FinishPreparedEntry(output, runState.outputOffset)
                            : FinishEntry(entry, output, finalMethod, size);
}

}  // namespace

EntrySettings CurrentEntrySettings() {
    return EntrySettings{runState.defaultMethod, runState.compressionLevel, runState.LineEndMode,
                         runState.storeSuffixes, runState.entryThreads, KeepsLinks(), runState.taskBoard};
}

int16_t CompressEntry(ZipEntry *entry, Stream *output, const PreparedEntry *prepared, EntryAttempt attempt) {
    if (attempt != ATTEMPT_AGAIN) {
        told = EntryTold{};
        ReportItem();
    }
    told.attempt = attempt;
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
    SettleEntryTime(&source.unixTime, &source.fileTime);
    entry->dosDateTime = source.fileTime;

    bool reserve = !(source.isDirectory && !source.isStandardInput) && MayNeedZip64(source.measuredLength, source.method);
    // Standard input onto an archive written front to back has no zip64
    // field ahead: its descriptor takes the zip64 form only when the data
    // passes 4 GiB. A zip64 field ahead would call for the wide descriptor
    // on every such entry, which Java's ZipInputStream (up to Java 17) misreads
    // unless the entry really is that large.
    if (source.isStandardInput && StreamIsSequential(output)) reserve = false;
    EntryData measuredData;
    const EntryData *measured = nullptr;
    if (!prepared && source.method == 0 && !source.isStandardInput && StreamIsSequential(output)) {
        int16_t pass = MeasureStoredSource(settings, source, &measuredData);
        if (pass != 0) return EndEntry(pass);
        measured = &measuredData;
    }
    // The standard input cannot be read twice: where deflate may end up
    // storing it, its header is padded ahead.
    bool padAsStored = source.isStandardInput && runState.settings.alignment != 0;
    int16_t result = WriteEntryOnce(entry, output, settings, source, prepared, measured, reserve, padAsStored);
    // Each pass settles one of the two, so a third pass is the last.
    for (int pass = 0; pass < 2 && (result == WRITE_AGAIN || result == WRITE_STORED_AGAIN); ++pass) {
        // The file grew past what a header without the zip64 field holds,
        // or its data went out stored on a run that aligns stored entries:
        // the entry is written again from its start, with the field or the
        // padding (from the file opened anew, or from the data compressed
        // ahead, which holds all of it).
        if (result == WRITE_AGAIN) reserve = true;
        else padAsStored = true;
        CloseEntryInput();
        runState.outputOffset = entry->localOffset;
        bool reopened = TruncateStream(output, static_cast<int64_t>(entry->localOffset)) == 0;
        if (reopened && !prepared) {
            reopened = OpenEntrySource(settings, entry->externalName, isDirectory, &source) == 0;
            if (reopened) SettleEntryTime(&source.unixTime, &source.fileTime);
            runState.inputHandle = source.handle;
            runState.sourceLength = source.sourceLength;
        }
        if (!reopened) {
            if (GivesUp(output, ERR_WRITE)) return EndEntry(ENTRY_GIVEN_UP);
            FailRun(ERR_WRITE, "was writing again a file that grew while read");
            return EndEntry(runState.runError);
        }
        result = WriteEntryOnce(entry, output, settings, source, prepared, measured, reserve, padAsStored);
    }
    if (result != 0) return EndEntry(result);
    // A byte of a fixed header part that was not written shows only in the
    // stream's error state; the entry is not complete then.
    if (StreamHasError(output)) {
        if (GivesUp(output, ERR_WRITE)) return ENTRY_GIVEN_UP;
        FailRun(ERR_WRITE, "unexpected error on zip file");
        return runState.runError;
    }

    if (entry->localExtraLength != 0) {
        if (entry->localExtra != entry->centralExtra) ReleaseEntryBuffer(entry, entry->localExtra);
        entry->localExtraLength = 0;
    }
    // Dropped either way, so that a shared block now belongs to centralExtra
    // alone and is released with it.
    entry->localExtra = nullptr;
    return 0;
}
