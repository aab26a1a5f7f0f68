// The compression engine as the driver sees it: engines, and an entry's data
// opened and compressed into any output (on any thread). The driver puts the
// entry into the archive (driver/entry_writer.h).
#ifndef PZIP_DEFLATE_DEFLATE_H
#define PZIP_DEFLATE_DEFLATE_H

#include <cstddef>
#include <cstdint>

#include "run_state.h"

// One compressor: its window, chains, trees and buffers. An engine is used
// by one thread at a time and may compress any number of entries.
struct DeflateEngine;
// A new engine (its large buffers come with its first entry), or null when
// memory is short.
DeflateEngine *CreateEngine();
// Releases the engine and everything it holds; null is ignored.
void ReleaseEngine(DeflateEngine *engine);

// What the reader tells the one who asked for an entry: the progress after
// every chunk, and the warning that a file judged binary had its line ends
// converted.
struct EntryHooks {
    // taken: the bytes read from the file so far. A nonzero result (a
    // code) stops the entry.
    int16_t (*progress)(void *context, uint64_t taken);
    void (*binaryLineEnds)(void *context);
};

// Where an entry's data goes: the archive stream, or memory.
struct EntryOutput {
    void *context;
    // False when the bytes could not all be written.
    bool (*write)(void *context, const uint8_t *data, size_t count);
    // 1 when the archive can be stepped back over, so that an entry deflated
    // to no gain may be stored whole in its place.
    uint16_t (*rewindable)(void *context);
};
// Output onto an archive stream.
EntryOutput StreamOutput(Stream *stream);

struct TaskBoard;

// What an entry's compression reads of the run's settings, taken from the
// run on its own thread, so that a worker reads nothing of the run.
struct EntrySettings {
    int16_t defaultMethod;       // -1 chosen per entry, 0 store
    int16_t level;
    int16_t lineEndMode;
    const char *storeSuffixes;   // or null
    int32_t entryThreads;        // threads one entry's deflate may share out its work to
    bool keepLinks;              // a symbolic link is stored as a link entry (KeepsLinks)
    // Where a large entry's pieces go when the run has a pool: to its idle
    // workers; null when the entry's deflate starts threads of its own.
    TaskBoard *taskBoard;
};

// The file behind an entry, once opened.
struct EntrySource {
    uint32_t fileTime;           // DOS date and time
    int64_t unixTime;            // seconds since 1970 UTC, -1 when there is none
    uint32_t attributes;
    int64_t size;                // as the file's status gives it; 0 for a directory
    int64_t measuredLength;      // -1 when the input has no length
    int64_t sourceLength;        // what the progress is measured against
    int handle;                  // -1 for a directory
    uint16_t method;             // 0 or 8, as chosen before the data is seen
    bool isDirectory;
    bool isStandardInput;
    bool isLink;                 // a link kept as a link: its target's text, stored as it is
};
// True when the settings store the file of this name whatever its data
// (-0, or a suffix of -n).
bool IsStoredBySettings(const EntrySettings &settings, const char *externalName);
// Looks at and opens the file of an entry. 0, or ERR_NOT_FOUND (with
// nothing left open).
int16_t OpenEntrySource(const EntrySettings &settings, const char *externalName, bool nameIsDirectory,
                        EntrySource *source);

// How an entry's data came out.
struct EntryData {
    int16_t code;                // 0, or the code the entry ends with
    const char *failureContext;  // not null: a failure to report with this context
    bool failureUnreported;      // a failure seen on the output, for the run to take up
    uint16_t method;             // 0 after a whole-entry store
    uint16_t internalAttributes; // text or binary
    uint16_t flagBits;           // the level's bits of the general flags
    uint64_t compressedSize;
    uint32_t crc;
    uint64_t delivered;
    uint64_t taken;              // bytes read from the file
};
// Stores or deflates an opened source into output; the engine is made at
// the first entry that deflates. The source's handle stays open.
void CompressSource(DeflateEngine **engine, const EntrySettings &settings, const EntrySource &source,
                    const EntryHooks *hooks, void *hookContext, const EntryOutput &output, EntryData *data);

// What happened while an entry compressed ahead was read, to be told on the
// run's thread in the same order: the bytes read so far (a progress report
// whose percentage changed), or the warning about line ends in a binary file.
// outputOffset: the bytes of output written before it happened.
enum EntryEventKind : uint8_t { EVENT_PROGRESS = 0, EVENT_BINARY_LINE_ENDS = 1 };
struct EntryEvent {
    uint64_t outputOffset;
    uint64_t taken;
    EntryEventKind kind;
};

// An entry compressed ahead of the run's thread, output held aside.
struct PreparedEntry {
    int16_t openResult;
    EntrySource source;          // its handle closed already
    EntryData data;
    const EntryEvent *events;
    uint32_t eventCount;
    uint64_t outputLength;
    bool archiveRewinds;         // the archive can be stepped back over
    // Copies output bytes [from, to) onto stream; false when the held bytes
    // cannot be read back.
    bool (*copyOut)(const PreparedEntry *entry, uint64_t from, uint64_t to, Stream *stream);
};

#endif
