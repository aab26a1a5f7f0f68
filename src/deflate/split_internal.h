// One entry deflated on several threads with the bytes of a run on one: the
// records that the parallel parse (split_deflate.cpp) and the block
// splitter and writer (split_blocks.cpp) share. Only those files and their
// tests include this.
#ifndef PZIP_DEFLATE_SPLIT_INTERNAL_H
#define PZIP_DEFLATE_SPLIT_INTERNAL_H

#include <cstdint>

#include "deflate/engine_internal.h"

// The entry's input read so far, as one buffer: bytes [base, end) of the
// input. Whole 32 KB pieces are read, as a run on one thread reads a file,
// so that both see the same window at every point.
struct SplitBuffer {
    uint8_t *data;
    uint64_t base;
    uint64_t end;
    uint64_t capacity;
    bool ended;            // end is the end of the input
};

// What an engine of the split reads through: the buffer, from next on. The
// engine's reader gets the entry record, which comes first.
struct SplitReader {
    EntryInput entry;
    const SplitBuffer *buffer;
    uint64_t next;
    bool starved;          // asked for bytes the buffer does not hold yet
    // Told the offset after every read, or null; false stops the input.
    bool (*tell)(void *context, uint64_t offset);
    void *tellContext;
    bool cut;              // the input was stopped there
};
uint16_t ReadSplitBuffer(EntryInput *input, uint8_t *buffer, uint16_t size);
// Points reader at buffer from offset, for engine.
void AttachReader(DeflateEngine *engine, SplitReader *reader, const SplitBuffer *buffer, uint64_t offset);

// When a run on one thread slides its window and whether its input has
// ended, followed along the final symbols: a block can go out stored only
// when its input is still in that window.
struct WindowTrack {
    uint64_t base;         // input offset of the window's start
    uint64_t filledEnd;    // input read so far
    uint64_t passed;       // loop tops up to here are accounted for
    bool ended;
};

// A finished block of the entry: its symbols in the final list and its input.
struct SplitBlock {
    uint32_t firstSymbol;
    uint32_t symbolCount;
    uint64_t inputStart;
    uint32_t inputLength;
    bool inWindow;         // its input is still in the window when it ends
};

// The block ends, as a run on one thread decides them, taken from the
// final symbols one at a time.
struct BlockSplitter {
    WindowTrack window;
    uint64_t blockStart;
    uint32_t blockFirst;   // index of the block's first symbol in the final list
    uint32_t symbolCount;
    uint32_t matchCount;
    uint16_t distanceFreq[DISTANCE_CODES];
    int16_t level;
};

void StartSplitter(BlockSplitter *splitter, int16_t level, const SplitBuffer &input);
// Takes the symbol word at index of the final list, starting at input
// offset at; true when a block ends with it (filled in block).
bool SplitSymbol(BlockSplitter *splitter, const SplitBuffer &input, uint32_t word, uint32_t index, uint64_t at,
                 SplitBlock *block);
// The entry's last block, from where the last one ended to the input's end.
void SplitLastBlock(BlockSplitter *splitter, const SplitBuffer &input, uint32_t symbolEnd, SplitBlock *block);

// A block written on its own, into memory: the whole bytes and the bits
// left over, to be joined at any bit offset.
struct BlockImage {
    uint8_t *bytes;
    uint32_t size;
    uint32_t capacity;
    uint32_t bitBuffer;
    uint32_t bitCount;
    bool stored;           // sent stored: the writer copies the input itself
    bool failed;           // no memory: the writer writes the block itself
    uint32_t costBits;     // what the block adds to the entry's compressed bits
};

// Writes block into image with engine (its trees, bits and block buffer).
// first: the entry's first block, which judges it text or binary.
void EncodeBlock(DeflateEngine *engine, const uint32_t *words, const SplitBlock &block, const SplitBuffer &input,
                 uint16_t *attributes, BlockImage *image);
// Appends image to the entry's output engine, as if it had written the block.
void AppendBlockImage(DeflateEngine *e, const BlockImage &image, const SplitBlock &block, const SplitBuffer &input);
// Writes block with the output engine itself; last for the entry's last.
void WriteBlockDirectly(DeflateEngine *e, const uint32_t *words, const SplitBlock &block, const SplitBuffer &input,
                        bool last);
void ReleaseBlockImage(BlockImage *image);


#endif
