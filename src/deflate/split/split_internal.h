// One entry deflated on several threads with the bytes of a run on one: the
// records of its parts below the pipeline (split_job.h): the input ring and
// its reader (split_buffer.cpp), the token stores and the final stream
// (split_stream.cpp), the block ends (split_block_ends.cpp) and the block
// images (split_blocks.cpp). Only the split's files and their tests include
// this.
#ifndef PZIP_DEFLATE_SPLIT_INTERNAL_H
#define PZIP_DEFLATE_SPLIT_INTERNAL_H

#include <atomic>
#include <cstdint>
#include <cstring>

#include "deflate/engine_internal.h"

constexpr uint32_t SPLIT_HALF = 32768;
// The ring's start is mirrored past its end by this much, so that any read
// of the matcher (at most 64 KB) and any block that may go out stored (its
// input is below 64 KB: 16383 symbols of fixed codes cost less) is one
// piece of memory.
constexpr uint32_t RING_MIRROR = 2 * 65536;
// A block whose input is longer than this cannot go out stored: its data is
// not kept for it.
constexpr uint32_t STORED_REACH = 65536;

// The entry's input read so far, in a ring: bytes [end - capacity, end) of
// the input live at data[offset % capacity]. Whole 32 KB pieces are read,
// as a run on one thread reads a file, so that both see the same window at
// every point. Only the entry's thread reads into it and reads end; the
// parses on the workers get a copy of end with their chunk.
struct SplitBuffer {
    uint8_t *data;         // capacity + RING_MIRROR bytes
    uint64_t capacity;     // a multiple of 32 KB
    uint64_t end;
    bool ended;            // end is the end of the input
    // The end of the read under way, set before the read writes the ring:
    // for the checks of what the ring still holds, on any thread.
    std::atomic<uint64_t> front;
    // The reads leave the CRC out: each block's input is summed on the
    // worker that writes the block, and the sums are chained in order as
    // the blocks are joined (the ring keeps every block's input until then).
    bool crcOnWorkers;
};
inline const uint8_t *RingAt(const SplitBuffer &b, uint64_t offset) { return b.data + offset % b.capacity; }
// The ring's rule, checked where bytes are taken from it: input from offset
// on is still there (no read since has written over it), up to offset plus
// length.
inline bool RingHolds(const SplitBuffer &b, uint64_t offset, uint64_t length) {
    uint64_t front = b.front.load();
    return offset + b.capacity >= front && offset + length <= front;
}
// Where the bytes from input offset go (at most to the next 32 KB mark), and
// the mirror of the count bytes just put there.
inline uint8_t *RingSpace(SplitBuffer &b, uint64_t offset) { return b.data + offset % b.capacity; }
void MirrorRing(SplitBuffer &b, uint64_t offset, uint32_t count);
// crc continued over input [offset, offset + length), which the ring holds.
uint32_t CrcOfRing(const SplitBuffer &b, uint64_t offset, uint64_t length, uint32_t crc);

// What an engine of the split reads through: the ring from next on, up to
// the end known when its work was handed out. The engine's reader gets the
// entry record, which comes first.
struct SplitReader {
    EntryInput entry;
    const SplitBuffer *buffer;
    uint64_t next;
    uint64_t end;          // what the ring held when the parse was handed out
    bool ended;
    bool starved;          // asked for bytes the ring did not hold then
    // Told the offset after every read, or null; false stops the input.
    bool (*tell)(void *context, uint64_t offset);
    void *tellContext;
    bool cut;              // the input was stopped there
    // Where the ring ends before the input: the entry's own input and
    // reader, which go on from there (null: the ring is all).
    EntryInput *source;
    uint16_t (*sourceReader)(EntryInput *input, uint8_t *buffer, uint16_t size);
};
uint16_t ReadSplitBuffer(EntryInput *input, uint8_t *buffer, uint16_t size);
// Points reader at buffer from offset, for engine, with the ring's end now.
void AttachReader(DeflateEngine *engine, SplitReader *reader, const SplitBuffer *buffer, uint64_t offset);

// ---- Token stores and the final stream --------------------------------------

// Every 64th token of a store carries the counts before it, so that the
// counts at any token are a short sum away.
constexpr uint32_t MARK_STEP = 64;
struct TokenCounts {
    uint64_t matches;
    uint64_t bits;         // 5 + the distance's extra bits, over the matches
    uint64_t at;           // the input offset of the token
};
// The symbols of a parse, in the words of the block buffer, with their
// marks. A store is free when no parse fills it and no block or stretch of
// the stream uses it.
struct TokenStore {
    TokenList list;
    TokenCounts *marks;    // marks[k]: the counts before token k * MARK_STEP
    uint32_t marked;       // tokens the marks cover
    TokenCounts running;   // the counts before token marked
    uint32_t refs;         // blocks and stretches of the stream that use it
    bool attached;         // a parse fills it
};
// Starts store empty at input offset at.
void ResetStore(TokenStore *store, uint64_t at);
// Extends the marks over the tokens added since.
void MarkTokens(TokenStore *store);
// The counts before token index (up to the marked count).
TokenCounts CountsBefore(const TokenStore &store, uint32_t index);
// The index of the token that covers input offset at (at below the marked
// end), and its start.
uint32_t TokenCovering(const TokenStore &store, uint64_t at, uint64_t *start);
inline uint32_t SymbolLength(uint32_t word) { return word >= MATCH_SYMBOL ? (word & 0xFFFF) - MATCH_SYMBOL + MIN_MATCH : 1; }
// 5 + the extra bits of a match's distance code, without a table: those
// are one less than the top bit's place of distance - 1, and none below
// distance 5 (setting bit 1 gives those the place 1). The place is read
// from the exponent of the value as a float, which it fits exactly: a
// conversion that a loop over many tokens does four or eight at once,
// where a bit scan goes one at a time and is slow on some processors.
inline uint32_t MatchBits(uint32_t word) {
    float value = static_cast<float>(static_cast<int32_t>((word >> 16) | 2u));
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits >> 23) - 127u + 4u;
}

// A stretch of the final symbols: tokens [from, to) of store, the first of
// them the stream's symbol number first.
struct StreamPiece {
    TokenStore *store;
    uint32_t from;
    uint32_t to;
    uint64_t first;
    TokenCounts base;      // the stream's counts before it
};
// The run's symbols as they are taken, in stretches of the stores; the
// oldest stretches are dropped as blocks end past them.
constexpr uint32_t MOST_PIECES = 256;
struct TokenStream {
    StreamPiece pieces[MOST_PIECES];
    uint32_t head;         // index of the oldest stretch kept
    uint32_t count;        // stretches kept; the last one grows
};
void StartStream(TokenStream *stream);
// The stream goes on with tokens of store from index from; false when the
// list of stretches is full.
bool ContinueStream(TokenStream *stream, TokenStore *store, uint32_t from);
// The last stretch now ends before token to of its store.
void ExtendStream(TokenStream *stream, uint32_t to);
uint64_t StreamLength(const TokenStream &stream);
StreamPiece &LastPiece(TokenStream &stream);
// The token of the stream at symbol number n: its word and the counts before it.
uint32_t StreamToken(const TokenStream &stream, uint64_t n, TokenCounts *before);
// The counts before symbol number n (n up to the stream's length).
TokenCounts StreamCountsBefore(const TokenStream &stream, uint64_t n);
// The token covering input offset at (below the stream's end): its word and start.
uint32_t StreamTokenCovering(const TokenStream &stream, uint64_t at, uint64_t *start);
// Drops the stretches wholly before symbol number n - 1.
void DropStreamBefore(TokenStream *stream, uint64_t n);

// ---- Block ends -------------------------------------------------------------

// When a run on one thread slides its window and whether its input has
// ended, followed along the final symbols: a block can go out stored only
// when its input is still in that window.
struct WindowTrack {
    uint64_t base;         // input offset of the window's start
    uint64_t filledEnd;    // input read so far
    uint64_t passed;       // loop tops up to here are accounted for
    bool ended;
};

// A finished block of the entry: its symbols, in stretches of the stores,
// and its input.
constexpr uint32_t MOST_BLOCK_PARTS = 40;
struct SplitBlock {
    StreamPiece parts[MOST_BLOCK_PARTS];
    uint32_t partCount;
    uint64_t inputStart;
    uint32_t inputLength;
    bool inWindow;         // its input is still in the window when it ends
};

// The block ends, as a run on one thread decides them, taken from the final
// symbols at the few places where one can come: each 4096th symbol of a
// block (the early end) and its last one.
struct BlockSplitter {
    WindowTrack window;
    uint64_t blockStart;   // input offset of the open block
    uint64_t blockFirst;   // its first symbol's number in the stream
    TokenCounts blockBase; // the stream's counts before it
    uint32_t nextCheck;    // 1 to 3: the early end at that many 4096 symbols; 4: the last symbol
    int16_t level;
    bool broken;           // a block lay in more stretches than it can name
};
void StartSplitter(BlockSplitter *splitter, int16_t level, const SplitBuffer &input);
// The next block end among the stream's symbols, if it has come: true with
// block filled in (its stretches are counted as used). False also when the
// splitter breaks.
bool NextBlockEnd(BlockSplitter *splitter, const SplitBuffer &input, const TokenStream &stream, SplitBlock *block);
// The entry's last block, from where the last one ended to the stream's end.
bool LastBlock(BlockSplitter *splitter, const SplitBuffer &input, const TokenStream &stream, SplitBlock *block);
// Drops the block's use of its stores.
void ReleaseBlockParts(SplitBlock *block);

// ---- Block images -----------------------------------------------------------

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
    // Where the ring reads leave the CRC out: the block input's checksum,
    // and what the entry's is carried by over that input (CrcShift).
    uint32_t inputCrc;
    uint32_t crcShift;
};

// Writes block into image with engine (its trees, bits and block buffer).
// attributes: the entry's for its first block, which judges it text or
// binary; a scratch value otherwise.
void EncodeBlock(DeflateEngine *engine, const SplitBlock &block, const SplitBuffer &input, uint16_t *attributes,
                 BlockImage *image);
// Appends image to the entry's output engine, as if it had written the block.
void AppendBlockImage(DeflateEngine *e, const BlockImage &image, const SplitBlock &block, const SplitBuffer &input);
// Writes block with the output engine itself; last for the entry's last.
void WriteBlockDirectly(DeflateEngine *e, const SplitBlock &block, const SplitBuffer &input, bool last);
// Room for an image of most blocks, taken before the workers start: taken
// on a worker, each would grow that worker's heap apart, every growth a
// change of the process's memory map that stops the other threads' page
// faults for its while. Without memory the image grows when written.
constexpr uint32_t IMAGE_START = 65536;
void ReserveBlockImage(BlockImage *image);
void ReleaseBlockImage(BlockImage *image);

#endif
