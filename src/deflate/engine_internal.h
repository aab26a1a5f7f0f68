// The engine record and the small routines the parts of the deflate engine
// share: the bit writer, the code tables and trees, the block buffers and the
// matcher's position. Everything an entry's compression changes lives in one
// DeflateEngine, so that several engines can work at once; the only tables
// outside it are constants. Only the engine's own files (and its tests)
// include this.
#ifndef PZIP_DEFLATE_ENGINE_INTERNAL_H
#define PZIP_DEFLATE_ENGINE_INTERNAL_H

#include <cstdint>

#include "deflate/engine_steps.h"

// ---- Code tables ------------------------------------------------------------

constexpr int LENGTH_CODES = 29;
constexpr int LITERALS = 256;
constexpr int END_BLOCK = 256;
constexpr int LITERAL_SYMBOLS = LITERALS + 1 + LENGTH_CODES;  // 286
constexpr int DISTANCE_CODES = 30;
constexpr int BIT_LENGTH_CODES = 19;
constexpr int HEAP_SIZE = 2 * LITERAL_SYMBOLS + 1;              // 573
constexpr int MAX_CODE_BITS = 15;
constexpr int MAX_BIT_LENGTH_BITS = 7;

// A tree node: frequency and parent while the tree is built, then the code
// (bit-reversed, ready for PutBits) and its length.
struct TreeNode {
    union {
        uint16_t freq;
        uint16_t code;
    };
    union {
        uint16_t parent;
        uint16_t length;
    };
};

struct TreeDescriptor {
    TreeNode *nodes;
    const TreeNode *fixedTree;   // the same alphabet's fixed tree, or null
    const uint16_t *extraBits;
    int16_t extraBase;
    int16_t symbolCount;
    int16_t maxLength;
    int16_t largestUsed;         // -1 when none
};

extern const uint16_t LengthExtraBits[LENGTH_CODES];
extern const uint16_t DistanceExtraBits[DISTANCE_CODES];
extern const uint16_t BitLengthExtraBits[BIT_LENGTH_CODES];
extern const uint8_t BitLengthOrder[BIT_LENGTH_CODES];

// The tables from lengths and distances to codes and the fixed trees, worked
// out when the library is compiled.
struct FixedTables {
    uint8_t lengthCode[256];
    uint16_t lengthBase[LENGTH_CODES];
    uint8_t distanceCode[512];
    uint16_t distanceBase[DISTANCE_CODES];
    TreeNode literalTree[LITERAL_SYMBOLS + 2];
    TreeNode distanceTree[DISTANCE_CODES];
};
extern const FixedTables Fixed;

// The byte-at-a-time CRC-32 table of the ZIP format (entry n is the
// remainder of the single byte n).
extern const uint32_t CrcTable[256];

// The code of distance e + 1 (e below 32768). Without a branch: near and far
// distances alternate unpredictably.
inline uint32_t DistanceCode(uint32_t e) {
    uint32_t far = 0u - ((255u - e) >> 31);    // all ones when e >= 256
    return Fixed.distanceCode[e ^ ((e ^ (256 + (e >> 7))) & far)];
}

// ---- The engine record ------------------------------------------------------

constexpr uint16_t OUTPUT_BUFFER_SIZE = 1024;   // bytes gathered before each write to the archive
// Symbols of one block. Longer blocks spread the cost of their trees over
// more symbols; shorter ones fit their trees to data that changes. A block
// ends when the buffer is full, or earlier on CheckBlockEnd's word.
constexpr uint32_t LITERAL_BUFFER_SIZE = 16384;
constexpr uint32_t BLOCK_SYMBOL_LIMIT = LITERAL_BUFFER_SIZE - 1;  // 16383

// Two halves of deflate's 32 KB reach: matches look back into one while the
// other fills; a slide then moves the upper half down.
constexpr uint32_t WINDOW_SIZE = 65536;
constexpr uint32_t WINDOW_SLACK = 1024;     // mirror of the window start, see TopUpWindow
// Heads of the three-byte hash: more heads make shorter chains of unrelated
// strings but cost memory and a larger clear at every entry.
constexpr uint32_t HASH_SIZE = 16384;
// One link per position of deflate's 32 KB reach.
constexpr uint32_t CHAIN_SIZE = 32768;
constexpr uint32_t MIN_MATCH = 3;           // deflate's shortest match
constexpr uint32_t MAX_MATCH = 258;         // deflate's longest match
// A search needs a whole longest match ahead of it, and the next string's
// first bytes.
constexpr uint32_t MIN_LOOKAHEAD = MAX_MATCH + MIN_MATCH + 1;   // 262
// Matches reach a lookahead short of 32 KB, so that the window can slide
// before a match would point out of it.
constexpr uint32_t MAX_DISTANCE = 32768 - MIN_LOOKAHEAD;        // 32506
constexpr uint32_t SLIDE_THRESHOLD = 32768 + MAX_DISTANCE;      // 65274
// A three-byte match farther than this needs a distance code with 11 or more
// extra bits, and costs about as much as its three literals: it is dropped.
constexpr uint32_t FAR_SHORT_MATCH = 4096;
constexpr int LOOK_ALIKE_KINDS = 3;

struct BitWriterState {
    uint32_t bitBuffer;   // pending bits, oldest lowest; never above 16 bits
    uint32_t bitCount;    // 0..16
    uint32_t fill;        // bytes waiting in the output buffer
};

struct BlockState {
    uint32_t symbolCount;
    uint32_t matchCount;
    uint64_t compressedBits;     // the entry's compressed length so far, in bits
    uint16_t *attributes;        // the entry's internalAttributes
    uint16_t *method;            // the entry's method, 0 after a whole store
    int16_t level;               // early block ends only above level 2
    bool sentStored;             // the last block went out stored, with its header
};

struct MatcherState {
    uint32_t position;
    uint32_t lookahead;
    int32_t blockStart;
    uint32_t matchStart;
    uint32_t previousLength;
    uint32_t hash;
    uint32_t inputEnded;
    uint32_t filledTo;        // window bytes written by this entry: [0, filledTo)
    uint32_t chainCut;
    uint32_t lazyMax;
    uint32_t stopLength;
    uint32_t chainMax;
    uint64_t origin;          // the input offset of window[0]
    uint32_t lazyLength;      // the lazy parse between positions: the length found at the last one
    bool lazyPending;         // and whether the byte before position still waits for its symbol
    int16_t level;
    uint8_t chains;           // the look-alike chains kept besides the plain one
    bool prepared;            // PrepareMatcher succeeded for this entry
    bool latestFour;          // the chain table holds each hash's four latest strings (matcher_insert.h)
};

// Per position of the three-byte chain, the next four strings of its chain,
// nearest in the low 16 bits: a walk has four candidates in hand for each
// load it waits on (see matcher_walk.h). At level 1 the same table holds
// instead, per hash, its four latest strings (see matcher_insert.h).
using ChainSlot = uint64_t;
// Per position of a look-alike chain: the next three strings of its chain,
// nearest lowest, and in the top 16 bits its rank within its three-byte hash
// (see matcher_look_alike.h).
using LookAlikeSlot = uint64_t;

// How the matcher reads its input: ReadSourceChunk, unless a test puts
// another reader in.
using InputReaderFunction = uint16_t (*)(EntryInput *input, uint8_t *buffer, uint16_t size);

struct DeflateEngine {
    // Where the entry's bytes come from and go to.
    EntryInput *input;
    InputReaderFunction reader;
    EntryOutput output;
    uint64_t bytesWritten;       // bytes handed to the output this entry
    // The first failure of the entry: a code, and the context of a failure
    // to be reported (null for a failed write, which the driver reports).
    int16_t failure;
    const char *failureContext;

    // Bit output.
    BitWriterState bits;
    uint8_t outputBuffer[OUTPUT_BUFFER_SIZE];

    // The trees of the block being built and the tree builder's work areas.
    TreeNode literalTree[HEAP_SIZE];
    TreeNode distanceTree[2 * DISTANCE_CODES + 1];
    TreeNode bitLengthTree[2 * BIT_LENGTH_CODES + 1];
    TreeDescriptor literalDescriptor;
    TreeDescriptor distanceDescriptor;
    TreeDescriptor bitLengthDescriptor;
    uint32_t dynamicCost;        // the block's cost in bits, dynamic codes
    uint32_t fixedCost;          // and fixed codes
    int heap[HEAP_SIZE];
    int heapLength;
    int heapTop;
    uint8_t depth[HEAP_SIZE];
    uint16_t lengthCounts[MAX_CODE_BITS + 1];
    // For each place of the heap, its node's frequency and depth in one
    // number, frequency above: a node orders before another when its
    // frequency is smaller, or equal with a depth no greater, which is exactly
    // when its number is no greater. Kept beside the heap so that a
    // comparison needs no look-up in the tree.
    uint32_t heapKey[HEAP_SIZE];

    // The block's symbols in order, one word each (see MATCH_SYMBOL).
    BlockState block;
    uint32_t *symbolBuffer;

    // The matcher: window, chains, and the strings waiting to enter the
    // look-alike chains.
    MatcherState matcher;
    uint8_t *window;
    uint16_t *hashHeads;
    ChainSlot *chainLinks;
    uint16_t *bucketRanks;
    uint16_t *lookAlikeHeads[LOOK_ALIKE_KINDS];
    LookAlikeSlot *lookAlikeChains[LOOK_ALIKE_KINDS];
    uint32_t pendingFrom;
    uint32_t pendingCount;
    uint16_t pendingRanks[MAX_MATCH];
};

// Records the entry's first failure; the loops stop at it.
inline void FailEngine(DeflateEngine *e, int16_t code, const char *context) {
    if (e->failure != 0) return;
    e->failure = code;
    e->failureContext = context;
}

// ---- Bit output -------------------------------------------------------------

void DrainOutput(DeflateEngine *e);
// Whole bytes straight to the output, after the bytes gathered (the bits
// waiting stay).
void WriteOutputBytes(DeflateEngine *e, const uint8_t *data, size_t count);
void PadToByte(DeflateEngine *e);
void WriteStoredBlock(DeflateEngine *e, const uint8_t *data, uint16_t length, bool withHeader);
uint16_t ArchiveRewindable(DeflateEngine *e);
constexpr uint16_t MirrorBits(uint16_t code, uint16_t length) {
    uint32_t result = 0;
    for (uint16_t n = 0; n < length; ++n) {
        result = (result << 1) | (code & 1);
        code >>= 1;
    }
    return static_cast<uint16_t>(result);
}

inline void EmitWord(DeflateEngine *e, uint32_t word) {
    if (e->bits.fill >= OUTPUT_BUFFER_SIZE - 1) DrainOutput(e);
    e->outputBuffer[e->bits.fill] = static_cast<uint8_t>(word);
    e->outputBuffer[e->bits.fill + 1] = static_cast<uint8_t>(word >> 8);
    e->bits.fill += 2;
}

inline void EmitByte(DeflateEngine *e, uint32_t byte) {
    if (e->bits.fill >= OUTPUT_BUFFER_SIZE) DrainOutput(e);
    e->outputBuffer[e->bits.fill++] = static_cast<uint8_t>(byte);
}

// Appends the low length bits of value (1..16 bits, nothing set above them).
inline void PutBits(DeflateEngine *e, uint32_t value, uint32_t length) {
    uint32_t count = e->bits.bitCount;
    if (count + length > 16) {
        uint32_t full = (e->bits.bitBuffer | (value << count)) & 0xFFFF;
        EmitWord(e, full);
        e->bits.bitBuffer = value >> (16 - count);
        e->bits.bitCount = count + length - 16;
    } else {
        e->bits.bitBuffer |= value << count;
        e->bits.bitCount = count + length;
    }
}

// ---- Trees ------------------------------------------------------------------

// Points a new engine's tree descriptors at its trees.
void InitTrees(DeflateEngine *e);
void MakeHuffmanTree(DeflateEngine *e, TreeDescriptor *descriptor);
void SiftHeap(DeflateEngine *e, int k);
void AssignCodeLengths(DeflateEngine *e, TreeDescriptor *descriptor);
void CountLengthRuns(DeflateEngine *e, TreeNode *tree, int largest);
void WriteLengthRuns(DeflateEngine *e, TreeNode *tree, int largest);

// ---- Block buffers ----------------------------------------------------------

void ResetBlockState(DeflateEngine *e);
uint64_t EmitBlock(DeflateEngine *e, const uint8_t *data, uint32_t storedLength, bool lastBlock);
void WriteBlockSymbols(DeflateEngine *e, const TreeNode *literals, const TreeNode *distances);
// The decision of an early block end, taken every 4096 symbols (often enough
// to follow the data, rarely enough to cost nothing), and only above level
// 2, where the extra trees do not pay for the time.
uint16_t CheckBlockEnd(DeflateEngine *e, uint32_t inputLength);
// The symbol counts at which a block may end early, and the rule itself from
// the block's counts: symbols, matches, the bits of its distances (5 each
// and their extra bits) and its input. A block of mostly literals that would
// already shrink to less than half its input, by a rough 8 bits a symbol,
// ends there. The engine (RecordSymbolAt, CheckBlockEnd) and the block ends
// of an entry deflated on several threads (split_block_ends.cpp) both decide
// by these alone, so that they end every block alike.
constexpr uint32_t EARLY_END_STEP = 4096;
inline bool MayEndEarly(uint32_t symbolCount, int16_t level) {
    return (symbolCount & (EARLY_END_STEP - 1)) == 0 && level > 2;
}
inline bool EndsBlockEarly(uint32_t symbols, uint32_t matches, uint32_t distanceBits, uint32_t inputLength) {
    uint32_t estimate = (symbols * 8 + distanceBits) >> 3;
    return matches < symbols / 2 && estimate < inputLength / 2;
}

// How a symbol is kept in the block buffer: a literal as its byte; a match
// as MATCH_SYMBOL plus its length less 3 in the low half, its distance less
// 1 in the high half. The low 9 bits pick the symbol's code and length
// extra bits from one table (WriteBlockSymbols).
constexpr uint32_t MATCH_SYMBOL = 256;
constexpr uint32_t SYMBOL_FIELD_MASK = 0x1FF;

// Records a literal (distance 0) or a match, the block's input so far being
// inputLength; 1 when the block should end now. A loop whose level never
// ends a block early (MayEndEarly) says so with earlyEnds false and saves
// the test.
template <bool earlyEnds = true>
inline uint16_t RecordSymbolAt(DeflateEngine *e, uint32_t distance, uint32_t value, uint32_t inputLength) {
    BlockState &b = e->block;
    // The count is kept in hand: the store of the symbol, a word like it,
    // would otherwise make the compiler read it again.
    const uint32_t count = b.symbolCount;
    if (distance == 0) {
        e->symbolBuffer[count] = value;
        e->literalTree[value].freq++;
    } else {
        uint32_t d = distance - 1;
        e->symbolBuffer[count] = (MATCH_SYMBOL + value) | (d << 16);
        e->literalTree[LITERALS + 1 + Fixed.lengthCode[value]].freq++;
        e->distanceTree[DistanceCode(d)].freq++;
        b.matchCount++;
    }
    b.symbolCount = count + 1;
    if (earlyEnds && MayEndEarly(count + 1, b.level) && CheckBlockEnd(e, inputLength)) return 1;
    return count + 1 == BLOCK_SYMBOL_LIMIT;
}

// ---- Matcher ----------------------------------------------------------------

struct LevelParameters {
    uint16_t chainCut;
    uint16_t lazyMax;
    uint16_t stopLength;
    uint16_t chainMax;
};
extern const LevelParameters LevelTable[10];

void TopUpWindow(DeflateEngine *e);

// The symbols of a stretch of input parsed on its own, in the words of the
// block buffer.
struct TokenList {
    uint32_t *words;
    uint32_t count;
    uint32_t capacity;
    uint64_t stopAt;          // the parse stops at the first loop top at or past this input offset
    bool ended;               // the input has ended and every symbol is in
};
// The sink through which the greedy and the lazy parse put a stretch's
// symbols into a token list (the sink of a whole entry records them into
// its blocks instead).
// It stops the parse when the list is full or the stretch reaches its end.
// The list's fields are copied in and its count written back when the
// sink goes out of use: the parse's loop then keeps them in registers,
// where each word stored through the list could otherwise have changed
// its count (so nothing may touch the list's count while a sink is on it).
struct TokenSink {
    TokenList *list;
    uint32_t *words;
    uint32_t count;
    uint32_t capacity;
    uint64_t stopAt;
    explicit TokenSink(TokenList *l)
        : list(l), words(l->words), count(l->count), capacity(l->capacity), stopAt(l->stopAt) {}
    ~TokenSink() { list->count = count; }
    TokenSink(const TokenSink &) = delete;
    TokenSink &operator=(const TokenSink &) = delete;
    bool StopAt(uint64_t at) const { return at >= stopAt || count + 2 > capacity; }
    uint16_t Literal(uint32_t byte, uint32_t) {
        words[count++] = byte;
        return 0;
    }
    uint16_t Match(uint32_t distance, uint32_t lengthLess3, uint32_t) {
        words[count++] = (MATCH_SYMBOL + lengthLess3) | ((distance - 1) << 16);
        return 0;
    }
    void Flush(uint32_t) {}
};
// Sets the matcher up at input offset start (a multiple of 32 KB) as a
// whole entry's run has it there with no symbol pending: the same window,
// read through the engine's reader from the window's start, and the chains
// of every string before start (exactly the run's at levels 4 to 9; at 1
// to 3 the run has left out the strings inside its long matches).
void ResumeMatcher(DeflateEngine *e, int16_t level, uint64_t start);
// Parses on from where the matcher stands into list, up to list's stop or
// its end; may be called again with a later stop to go on.
void ParseTokens(DeflateEngine *e, TokenList *list);

#endif
