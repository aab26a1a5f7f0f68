// The steps of the compression engine that per-entry compression calls, and
// the records through which an engine reads its entry and writes its output:
// neither touches the run's shared state, so an engine may work on any
// thread.
#ifndef PZIP_DEFLATE_ENGINE_STEPS_H
#define PZIP_DEFLATE_ENGINE_STEPS_H

#include <cstddef>
#include <cstdint>

#include "deflate/deflate.h"

// CRC-32 of the ZIP format, continued over count more bytes: crc is the
// checksum of what came before (0 for nothing), and so is the result.
uint32_t UpdateCrc(uint32_t crc, const uint8_t *data, uint32_t count);
// Joining checksums of pieces summed apart: CrcShift(n) is what a checksum
// is carried by over n more bytes, and ChainCrc(first, CrcShift(n), second)
// is the checksum of a piece with checksum first followed by n bytes with
// checksum second.
uint32_t CrcShift(uint64_t count);
uint32_t ChainCrc(uint32_t first, uint32_t shift, uint32_t second);

// The input of one entry: a file handle read in chunks, with the line-end
// conversion, the CRC and the byte count of exactly the bytes handed out.
struct EntryInput {
    int handle;
    int16_t lineEndMode;         // 0 none, 1 LF to CR LF, 2+ CR LF to LF
    // A regular file, read without the wait for input a pipe needs (its
    // poll was two calls more for every small file); false unless set.
    bool regularFile;
    uint64_t delivered;
    uint64_t taken;              // bytes read from the file, before line ends are converted
    bool readFailed;             // a read failed (the matcher takes it for the end)
    uint32_t crc;
    // How many bytes of its buffer the last chunk wrote, counting the raw
    // bytes a line-end conversion leaves behind the converted ones.
    uint32_t chunkExtent;
    int16_t halt;                // the code a progress hook stopped the entry with
    const EntryHooks *hooks;
    void *hookContext;
};

// Sets up input for a new entry from handle.
void StartEntryInput(EntryInput *input, int handle, int16_t lineEndMode, const EntryHooks *hooks, void *context);
// The next chunk, line ends converted, CRC and byte count updated, progress
// reported. Returns the bytes delivered, 0 at the end, READ_CHUNK_FAILED on
// a read error. A progress hook that stops the entry leaves its code in
// halt.
constexpr uint16_t READ_CHUNK_FAILED = 0xFFFF;
uint16_t ReadSourceChunk(EntryInput *input, uint8_t *buffer, uint16_t size);
// The same, the CRC left to the caller (one entry deflated on several
// threads sums its input on the workers).
uint16_t ReadSourceChunkWithoutCrc(EntryInput *input, uint8_t *buffer, uint16_t size);

// Bit output for a new entry.
void StartBitWriter(DeflateEngine *e, EntryInput *input, const EntryOutput &output);
// Trees for a new entry; attributes and method are set when the entry is
// judged text or stored whole.
void ct_init(DeflateEngine *e, int16_t level, uint16_t *attributes, uint16_t *method);
// Matcher set-up for a level; the level's bits are added to *flags.
void PrepareMatcher(DeflateEngine *e, int16_t level, uint16_t *flags);
// Deflates the whole input; returns the compressed size in bytes.
uint64_t DeflateStream(DeflateEngine *e);
// PrepareMatcher and DeflateStream in one, with the work of every level
// shared out over threads (the engine's input must be read without line-end
// conversion); the same bytes, the same reads of the input. chunk: the input
// each thread parses at a time (0 for the default of 512 KB; rounded down to
// 32 KB, at least 256 KB), which changes nothing in the output: tests make
// it small to meet many chunk ends on little input.
// counts, when given, are added what became of the chunk parses.
struct SplitCounts {
    uint32_t joins;            // chunks whose parse met the one before
    uint64_t bytesParsedHere;  // input parsed on the entry's thread, where no parse met the one before soon
    // Called on a worker before it parses the chunk that starts at start,
    // or null: lets a test hold one parse back while the others run ahead.
    void (*beforeParse)(uint64_t start);
    // A limit of the split's records (a SplitLimit of split_job.h, 0 none)
    // taken as met where it is first checked, so that a test reaches the
    // way out of each; cleared once taken.
    uint32_t forceLimit;
    // Called on a worker as it sets up the parse of the chunk at start, or
    // null: true makes that parse fail, as one that meets a fault.
    bool (*failParse)(uint64_t start);
    uint32_t limitMet;         // the limit the entry met, 0 none
    bool deflatedAgain;        // the entry left the split and was deflated again alone
};
// With a board, the tasks go to the run's idle workers (threads of them at
// most) instead of threads of the entry's own, and this thread takes on
// any left waiting; when the board is full, the entry is deflated here
// alone.
uint64_t DeflateSplit(DeflateEngine *e, int16_t level, uint16_t *flags, int32_t threads, uint32_t chunk = 0,
                      SplitCounts *counts = nullptr, TaskBoard *board = nullptr);

#endif
