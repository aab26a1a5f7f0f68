// Block buffering and emission: literals and matches are collected for the
// current block with their frequencies, and each block is written in the
// cheapest deflate form (stored, fixed or dynamic codes). A small entry that
// would not shrink is stored whole, and the first block judges the entry
// text or binary.
#include "deflate/engine_internal.h"

void ResetBlockState(DeflateEngine *e) {
    for (int n = 0; n < LITERAL_SYMBOLS; ++n) e->literalTree[n].freq = 0;
    for (int n = 0; n < DISTANCE_CODES; ++n) e->distanceTree[n].freq = 0;
    for (int n = 0; n < BIT_LENGTH_CODES; ++n) e->bitLengthTree[n].freq = 0;
    e->literalTree[END_BLOCK].freq = 1;
    e->dynamicCost = 0;
    e->fixedCost = 0;
    e->block.symbolCount = 0;
    e->block.matchCount = 0;
    e->block.flagCount = 0;
    e->block.flagByte = 0;
    e->block.flagBit = 1;
}

// A block of mostly literals (fewer than half its symbols are matches) that
// would already shrink to less than half its input, by a rough count of 8
// bits a symbol and each distance's bits, is cut here: a new block's trees
// can then fit what follows, should the data change, for the price of one
// more tree header.
uint16_t CheckBlockEnd(DeflateEngine *e, uint32_t inputLength) {
    uint32_t bits = e->block.symbolCount * 8;
    for (uint32_t code = 0; code < DISTANCE_CODES; ++code)
        bits += e->distanceTree[code].freq * (5u + DistanceExtraBits[code]);
    uint32_t estimate = bits >> 3;
    return e->block.matchCount < e->block.symbolCount / 2 && estimate < inputLength / 2;
}

uint16_t RecordSymbol(DeflateEngine *e, uint16_t distance, uint16_t value) {
    return RecordSymbolAt(e, distance, value,
                          static_cast<uint32_t>(static_cast<int32_t>(e->matcher.position) - e->matcher.blockStart));
}

// Sends the block's symbols. Their bits are gathered in a wide register and
// handed on 32 at a time, in the same 16-bit words, in the same order and
// with the same drains of the output buffer as PutBits would hand them on.
namespace {

inline void EmitTwoWords(DeflateEngine *e, uint32_t words) {
    uint32_t fill = e->bits.fill;
    if (fill <= OUTPUT_BUFFER_SIZE - 4) {
        uint8_t *out = e->outputBuffer;
        out[fill] = static_cast<uint8_t>(words);
        out[fill + 1] = static_cast<uint8_t>(words >> 8);
        out[fill + 2] = static_cast<uint8_t>(words >> 16);
        out[fill + 3] = static_cast<uint8_t>(words >> 24);
        e->bits.fill = fill + 4;
    } else {
        EmitWord(e, words & 0xFFFF);
        EmitWord(e, words >> 16);
    }
}

}  // namespace

void WriteBlockSymbols(DeflateEngine *e, const TreeNode *literals, const TreeNode *distances) {
    uint64_t bits = e->bits.bitBuffer;
    uint32_t count = e->bits.bitCount;
    uint32_t flags = 0;
    uint32_t matchIndex = 0;
    const uint32_t symbols = e->block.symbolCount;
    const uint8_t *symbolValues = e->literalBuffer;
    const uint16_t *distanceValues = e->distanceBuffer;
    const uint8_t *flagBytes = e->flagBytes;
    // count stays below 32 between fields of at most 28 bits.
    auto handOn = [&]() {
        if (count >= 32) {
            EmitTwoWords(e, static_cast<uint32_t>(bits));
            bits >>= 32;
            count -= 32;
        }
    };
    for (uint32_t i = 0; i < symbols; ++i) {
        if ((i & 7) == 0) {
            flags = flagBytes[i >> 3];
            if (flags == 0 && i + 8 <= symbols) {
                // Eight literals in a row, two at a time (at most 30 bits).
                for (uint32_t n = 0; n < 8; n += 2) {
                    const TreeNode &first = literals[symbolValues[i + n]];
                    const TreeNode &second = literals[symbolValues[i + n + 1]];
                    bits |= static_cast<uint64_t>(first.code) << count;
                    count += first.length;
                    bits |= static_cast<uint64_t>(second.code) << count;
                    count += second.length;
                    handOn();
                }
                i += 7;
                continue;
            }
        }
        uint32_t value = symbolValues[i];
        if ((flags & 1) == 0) {
            bits |= static_cast<uint64_t>(literals[value].code) << count;
            count += literals[value].length;
        } else {
            uint32_t code = Fixed.lengthCode[value];
            const TreeNode &lengthNode = literals[code + LITERALS + 1];
            bits |= static_cast<uint64_t>(lengthNode.code) << count;
            count += lengthNode.length;
            bits |= static_cast<uint64_t>(value - Fixed.lengthBase[code]) << count;
            count += LengthExtraBits[code];
            handOn();
            uint32_t d = distanceValues[matchIndex++];
            code = DistanceCode(d);
            bits |= static_cast<uint64_t>(distances[code].code) << count;
            count += distances[code].length;
            bits |= static_cast<uint64_t>(d - Fixed.distanceBase[code]) << count;
            count += DistanceExtraBits[code];
        }
        flags >>= 1;
        handOn();
    }
    while (count > 16) {
        EmitWord(e, static_cast<uint32_t>(bits) & 0xFFFF);
        bits >>= 16;
        count -= 16;
    }
    e->bits.bitBuffer = static_cast<uint32_t>(bits);
    e->bits.bitCount = count;
    PutBits(e, literals[END_BLOCK].code, literals[END_BLOCK].length);
}

namespace {

// Judges the entry by the literals of its first block: binary when the
// control and high bytes are more than a quarter of the printable ones.
void DecideTextOrBinary(DeflateEngine *e) {
    const TreeNode *literalTree = e->literalTree;
    uint32_t binary = 0, text = 0;
    for (int n = 0; n < 7; ++n) binary += literalTree[n].freq;
    for (int n = 7; n < 128; ++n) text += literalTree[n].freq;
    for (int n = 128; n < LITERALS; ++n) binary += literalTree[n].freq;
    binary &= 0xFFFF;
    text &= 0xFFFF;
    *e->block.attributes = binary > (text >> 2) ? 0 : 1;
    if (*e->block.attributes == 0 && e->input->lineEndMode != 0 && e->input->hooks &&
        e->input->hooks->binaryLineEnds)
        e->input->hooks->binaryLineEnds(e->input->hookContext);
}

}  // namespace

uint32_t EmitBlock(DeflateEngine *e, const uint8_t *data, uint32_t storedLength, bool lastBlock) {
    BlockState &b = e->block;
    e->flagBytes[b.flagCount] = static_cast<uint8_t>(b.flagByte);

    if (*b.attributes == 0xFFFF) DecideTextOrBinary(e);

    MakeHuffmanTree(e, &e->literalDescriptor);
    MakeHuffmanTree(e, &e->distanceDescriptor);
    CountLengthRuns(e, e->literalTree, e->literalDescriptor.largestUsed);
    CountLengthRuns(e, e->distanceTree, e->distanceDescriptor.largestUsed);
    MakeHuffmanTree(e, &e->bitLengthDescriptor);

    int lastIndex;
    for (lastIndex = BIT_LENGTH_CODES - 1; lastIndex >= 3; --lastIndex)
        if (e->bitLengthTree[BitLengthOrder[lastIndex]].length != 0) break;
    if (lastIndex < 3) lastIndex = 2;
    e->dynamicCost += 3 * (static_cast<uint32_t>(lastIndex) + 1) + 5 + 5 + 4;

    uint32_t dynamicBytes = (e->dynamicCost + 3 + 7) >> 3;
    uint32_t fixedBytes = (e->fixedCost + 3 + 7) >> 3;
    uint32_t best = fixedBytes <= dynamicBytes ? fixedBytes : dynamicBytes;
    uint32_t last = lastBlock ? 1 : 0;

    if (storedLength <= best && lastBlock && b.compressedBits == 0 && ArchiveRewindable(e)) {
        if (data == nullptr) {
            FailEngine(e, ERR_INCOMPLETE, "block vanished");
            ResetBlockState(e);
            return 0;
        }
        WriteStoredBlock(e, data, static_cast<uint16_t>(storedLength), false);
        b.compressedBits = static_cast<uint64_t>(storedLength) << 3;
        *b.method = 0;
    } else if (storedLength + 4 <= best && data != nullptr) {
        PutBits(e, last, 3);
        b.compressedBits = ((b.compressedBits + 3 + 7) & ~static_cast<uint64_t>(7)) +
                           (static_cast<uint64_t>(storedLength + 4) << 3);
        WriteStoredBlock(e, data, static_cast<uint16_t>(storedLength), true);
    } else if (fixedBytes == best) {
        PutBits(e, 2 + last, 3);
        WriteBlockSymbols(e, Fixed.literalTree, Fixed.distanceTree);
        b.compressedBits += 3 + e->fixedCost;
    } else {
        PutBits(e, 4 + last, 3);
        PutBits(e, static_cast<uint32_t>(e->literalDescriptor.largestUsed + 1 - 257), 5);
        PutBits(e, static_cast<uint32_t>(e->distanceDescriptor.largestUsed + 1 - 1), 5);
        PutBits(e, static_cast<uint32_t>(lastIndex + 1 - 4), 4);
        for (int index = 0; index <= lastIndex; ++index)
            PutBits(e, e->bitLengthTree[BitLengthOrder[index]].length, 3);
        WriteLengthRuns(e, e->literalTree, e->literalDescriptor.largestUsed);
        WriteLengthRuns(e, e->distanceTree, e->distanceDescriptor.largestUsed);
        WriteBlockSymbols(e, e->literalTree, e->distanceTree);
        b.compressedBits += 3 + e->dynamicCost;
    }

    ResetBlockState(e);
    if (lastBlock) {
        PadToByte(e);
        b.compressedBits += 7;
    }
    return static_cast<uint32_t>(b.compressedBits >> 3);
}
