// State and small routines the parts of the deflate engine share: the bit
// writer, the code tables and trees, the block buffers and the matcher's
// position. Only the engine's own files (and its tests) include this.
#ifndef PZIP_DEFLATE_ENGINE_INTERNAL_H
#define PZIP_DEFLATE_ENGINE_INTERNAL_H

#include <cstdint>

#include "deflate/engine_steps.h"

// ---- Input ----------------------------------------------------------------

// Where the matcher takes its input from; StartBitWriter points it at
// ReadSourceChunk.
using InputReaderFunction = uint16_t (*)(uint8_t *buffer, uint16_t size);
extern InputReaderFunction InputReader;
// How many bytes of its buffer the last ReadSourceChunk wrote, counting the
// raw bytes a line-end conversion leaves behind the converted ones.
extern uint32_t chunkExtent;

// The byte-at-a-time CRC-32 table of the ZIP format (entry n is the
// remainder of the single byte n).
extern const uint32_t CrcTable[256];

// ---- Bit output -------------------------------------------------------------

constexpr uint16_t OUTPUT_BUFFER_SIZE = 1024;   // bytes gathered before each write to the archive

struct BitWriterState {
    Stream *archive;
    uint32_t bitBuffer;   // pending bits, oldest lowest; never above 16 bits
    uint32_t bitCount;    // 0..16
    uint32_t fill;        // bytes waiting in OutputBuffer
};
extern BitWriterState bitWriter;
extern uint8_t OutputBuffer[OUTPUT_BUFFER_SIZE];

void DrainOutput();
void PadToByte();
void WriteStoredBlock(const uint8_t *data, uint16_t length, bool withHeader);
uint16_t ArchiveRewindable();
uint16_t MirrorBits(uint16_t code, uint16_t length);

inline void EmitWord(uint32_t word) {
    if (bitWriter.fill >= OUTPUT_BUFFER_SIZE - 1) DrainOutput();
    OutputBuffer[bitWriter.fill] = static_cast<uint8_t>(word);
    OutputBuffer[bitWriter.fill + 1] = static_cast<uint8_t>(word >> 8);
    bitWriter.fill += 2;
}

inline void EmitByte(uint32_t byte) {
    if (bitWriter.fill >= OUTPUT_BUFFER_SIZE) DrainOutput();
    OutputBuffer[bitWriter.fill++] = static_cast<uint8_t>(byte);
}

// Appends the low length bits of value (1..16 bits, nothing set above them).
inline void PutBits(uint32_t value, uint32_t length) {
    uint32_t count = bitWriter.bitCount;
    if (count + length > 16) {
        uint32_t full = (bitWriter.bitBuffer | (value << count)) & 0xFFFF;
        EmitWord(full);
        bitWriter.bitBuffer = value >> (16 - count);
        bitWriter.bitCount = count + length - 16;
    } else {
        bitWriter.bitBuffer |= value << count;
        bitWriter.bitCount = count + length;
    }
}

// ---- Code tables and trees --------------------------------------------------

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

extern TreeNode literalTree[HEAP_SIZE];
extern TreeNode distanceTree[2 * DISTANCE_CODES + 1];
extern TreeNode bitLengthTree[2 * BIT_LENGTH_CODES + 1];
extern TreeNode fixedLiteralTree[LITERAL_SYMBOLS + 2];
extern TreeNode fixedDistanceTree[DISTANCE_CODES];
extern TreeDescriptor literalDescriptor;
extern TreeDescriptor distanceDescriptor;
extern TreeDescriptor bitLengthDescriptor;

extern const uint16_t LengthExtraBits[LENGTH_CODES];
extern const uint16_t DistanceExtraBits[DISTANCE_CODES];
extern const uint16_t BitLengthExtraBits[BIT_LENGTH_CODES];
extern const uint8_t BitLengthOrder[BIT_LENGTH_CODES];
extern uint8_t LengthCode[256];
extern uint16_t LengthBase[LENGTH_CODES];
extern uint8_t DistanceCodeTable[512];
extern uint16_t DistanceBase[DISTANCE_CODES];

// The dynamic and fixed costs of the block being built, in bits.
extern uint32_t dynamicCost;
extern uint32_t fixedCost;

inline uint32_t DistanceCode(uint32_t e) {
    return e < 256 ? DistanceCodeTable[e] : DistanceCodeTable[256 + (e >> 7)];
}

void MakeHuffmanTree(TreeDescriptor *descriptor);
void SiftHeap(TreeNode *tree, int k);
void AssignCodeLengths(TreeDescriptor *descriptor);
void CountLengthRuns(TreeNode *tree, int largest);
void WriteLengthRuns(TreeNode *tree, int largest);

// ---- Block buffers ----------------------------------------------------------

// Symbols of one block. Longer blocks spread the cost of their trees over
// more symbols; shorter ones fit their trees to data that changes. A block
// ends when the buffer is full, or earlier on CheckBlockEnd's word.
constexpr uint32_t LITERAL_BUFFER_SIZE = 16384;
constexpr uint32_t BLOCK_SYMBOL_LIMIT = LITERAL_BUFFER_SIZE - 1;  // 16383

struct BlockState {
    uint32_t symbolCount;
    uint32_t matchCount;
    uint32_t flagCount;
    uint32_t flagByte;
    uint32_t flagBit;
    uint64_t compressedBits;     // the entry's compressed length so far, in bits
    uint16_t *attributes;        // the entry's internalAttributes
    uint16_t *method;            // the entry's method, 0 after a whole store
    int16_t level;               // early block ends only above level 2
};
extern BlockState blockState;
extern uint8_t *LiteralBuffer;
extern uint16_t *DistanceBuffer;
extern uint8_t FlagBytes[LITERAL_BUFFER_SIZE / 8];

void ResetBlockState();
uint32_t EmitBlock(const uint8_t *data, uint32_t storedLength, bool lastBlock);
void WriteBlockSymbols(const TreeNode *literals, const TreeNode *distances);
// For a literal (distance 0) or a match; 1 when the block should end now.
uint16_t RecordSymbol(uint16_t distance, uint16_t value);
// The decision of an early block end, taken every 4096 symbols (often enough
// to follow the data, rarely enough to cost nothing), and only above level
// 2, where the extra trees do not pay for the time.
uint16_t CheckBlockEnd(uint32_t inputLength);

// RecordSymbol with the matcher's position given, for the inner loops.
inline uint16_t RecordSymbolAt(uint32_t distance, uint32_t value, uint32_t inputLength) {
    BlockState &b = blockState;
    LiteralBuffer[b.symbolCount++] = static_cast<uint8_t>(value);
    if (distance == 0) {
        literalTree[value].freq++;
    } else {
        literalTree[LITERALS + 1 + LengthCode[value]].freq++;
        uint32_t e = distance - 1;
        distanceTree[DistanceCode(e)].freq++;
        DistanceBuffer[b.matchCount++] = static_cast<uint16_t>(e);
        b.flagByte |= b.flagBit;
    }
    b.flagBit <<= 1;
    if ((b.symbolCount & 7) == 0) {
        FlagBytes[b.flagCount++] = static_cast<uint8_t>(b.flagByte);
        b.flagByte = 0;
        b.flagBit = 1;
        if ((b.symbolCount & 4095) == 0 && b.level > 2 && CheckBlockEnd(inputLength)) return 1;
    }
    return b.symbolCount == BLOCK_SYMBOL_LIMIT;
}

// ---- Matcher ----------------------------------------------------------------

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
    int16_t level;
    uint8_t chains;           // the look-alike chains kept besides the plain one
    bool prepared;            // PrepareMatcher succeeded for this entry
};
extern MatcherState matcher;
extern uint8_t *Window;
extern uint16_t *HashHeads;
extern uint16_t *ChainLinks;

struct LevelParameters {
    uint16_t chainCut;
    uint16_t lazyMax;
    uint16_t stopLength;
    uint16_t chainMax;
};
extern const LevelParameters LevelTable[10];

void TopUpWindow();
uint16_t SearchChain(uint32_t chainStart);

#endif
