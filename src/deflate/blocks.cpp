// Block buffering and emission: literals and matches are collected for the
// current block with their frequencies, and each block is written in the
// cheapest deflate form (stored, fixed or dynamic codes). A small entry that
// would not shrink is stored whole, and the first block judges the entry
// text or binary.
#include "deflate/engine_internal.h"

BlockState blockState;
uint8_t *LiteralBuffer = nullptr;
uint16_t *DistanceBuffer = nullptr;
uint8_t FlagBytes[LITERAL_BUFFER_SIZE / 8];

void ResetBlockState() {
    for (int n = 0; n < LITERAL_SYMBOLS; ++n) literalTree[n].freq = 0;
    for (int n = 0; n < DISTANCE_CODES; ++n) distanceTree[n].freq = 0;
    for (int n = 0; n < BIT_LENGTH_CODES; ++n) bitLengthTree[n].freq = 0;
    literalTree[END_BLOCK].freq = 1;
    dynamicCost = 0;
    fixedCost = 0;
    blockState.symbolCount = 0;
    blockState.matchCount = 0;
    blockState.flagCount = 0;
    blockState.flagByte = 0;
    blockState.flagBit = 1;
}

// A block of mostly literals (fewer than half its symbols are matches) that
// would already shrink to less than half its input, by a rough count of 8
// bits a symbol and each distance's bits, is cut here: a new block's trees
// can then fit what follows, should the data change, for the price of one
// more tree header.
uint16_t CheckBlockEnd(uint32_t inputLength) {
    uint32_t bits = blockState.symbolCount * 8;
    for (uint32_t code = 0; code < DISTANCE_CODES; ++code)
        bits += distanceTree[code].freq * (5u + DistanceExtraBits[code]);
    uint32_t estimate = bits >> 3;
    return blockState.matchCount < blockState.symbolCount / 2 && estimate < inputLength / 2;
}

uint16_t RecordSymbol(uint16_t distance, uint16_t value) {
    return RecordSymbolAt(distance, value,
                          static_cast<uint32_t>(static_cast<int32_t>(matcher.position) - matcher.blockStart));
}

// Sends the block's symbols. Their bits are gathered in a wide register and
// handed on 32 at a time, in the same 16-bit words, in the same order and
// with the same drains of the output buffer as PutBits would hand them on.
namespace {

inline void EmitTwoWords(uint32_t words) {
    uint32_t fill = bitWriter.fill;
    if (fill <= OUTPUT_BUFFER_SIZE - 4) {
        OutputBuffer[fill] = static_cast<uint8_t>(words);
        OutputBuffer[fill + 1] = static_cast<uint8_t>(words >> 8);
        OutputBuffer[fill + 2] = static_cast<uint8_t>(words >> 16);
        OutputBuffer[fill + 3] = static_cast<uint8_t>(words >> 24);
        bitWriter.fill = fill + 4;
    } else {
        EmitWord(words & 0xFFFF);
        EmitWord(words >> 16);
    }
}

}  // namespace

void WriteBlockSymbols(const TreeNode *literals, const TreeNode *distances) {
    uint64_t bits = bitWriter.bitBuffer;
    uint32_t count = bitWriter.bitCount;
    uint32_t flags = 0;
    uint32_t matchIndex = 0;
    const uint32_t symbols = blockState.symbolCount;
    const uint8_t *symbolValues = LiteralBuffer;
    const uint16_t *distanceValues = DistanceBuffer;
    // count stays below 32 between fields of at most 28 bits.
    auto handOn = [&]() {
        if (count >= 32) {
            EmitTwoWords(static_cast<uint32_t>(bits));
            bits >>= 32;
            count -= 32;
        }
    };
    for (uint32_t i = 0; i < symbols; ++i) {
        if ((i & 7) == 0) {
            flags = FlagBytes[i >> 3];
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
            uint32_t code = LengthCode[value];
            const TreeNode &lengthNode = literals[code + LITERALS + 1];
            bits |= static_cast<uint64_t>(lengthNode.code) << count;
            count += lengthNode.length;
            bits |= static_cast<uint64_t>(value - LengthBase[code]) << count;
            count += LengthExtraBits[code];
            handOn();
            uint32_t e = distanceValues[matchIndex++];
            code = DistanceCode(e);
            bits |= static_cast<uint64_t>(distances[code].code) << count;
            count += distances[code].length;
            bits |= static_cast<uint64_t>(e - DistanceBase[code]) << count;
            count += DistanceExtraBits[code];
        }
        flags >>= 1;
        handOn();
    }
    while (count > 16) {
        EmitWord(static_cast<uint32_t>(bits) & 0xFFFF);
        bits >>= 16;
        count -= 16;
    }
    bitWriter.bitBuffer = static_cast<uint32_t>(bits);
    bitWriter.bitCount = count;
    PutBits(literals[END_BLOCK].code, literals[END_BLOCK].length);
}

namespace {

// Judges the entry by the literals of its first block: binary when the
// control and high bytes are more than a quarter of the printable ones.
void DecideTextOrBinary() {
    uint32_t binary = 0, text = 0;
    for (int n = 0; n < 7; ++n) binary += literalTree[n].freq;
    for (int n = 7; n < 128; ++n) text += literalTree[n].freq;
    for (int n = 128; n < LITERALS; ++n) binary += literalTree[n].freq;
    binary &= 0xFFFF;
    text &= 0xFFFF;
    *blockState.attributes = binary > (text >> 2) ? 0 : 1;
    if (*blockState.attributes == 0 && runState.LineEndMode != 0) Warn("-l used on binary file", "");
}

}  // namespace

uint32_t EmitBlock(const uint8_t *data, uint32_t storedLength, bool lastBlock) {
    BlockState &b = blockState;
    FlagBytes[b.flagCount] = static_cast<uint8_t>(b.flagByte);

    if (*b.attributes == 0xFFFF) DecideTextOrBinary();

    MakeHuffmanTree(&literalDescriptor);
    MakeHuffmanTree(&distanceDescriptor);
    CountLengthRuns(literalTree, literalDescriptor.largestUsed);
    CountLengthRuns(distanceTree, distanceDescriptor.largestUsed);
    MakeHuffmanTree(&bitLengthDescriptor);

    int lastIndex;
    for (lastIndex = BIT_LENGTH_CODES - 1; lastIndex >= 3; --lastIndex)
        if (bitLengthTree[BitLengthOrder[lastIndex]].length != 0) break;
    if (lastIndex < 3) lastIndex = 2;
    dynamicCost += 3 * (static_cast<uint32_t>(lastIndex) + 1) + 5 + 5 + 4;

    uint32_t dynamicBytes = (dynamicCost + 3 + 7) >> 3;
    uint32_t fixedBytes = (fixedCost + 3 + 7) >> 3;
    uint32_t best = fixedBytes <= dynamicBytes ? fixedBytes : dynamicBytes;
    uint32_t last = lastBlock ? 1 : 0;

    if (storedLength <= best && lastBlock && b.compressedBits == 0 && ArchiveRewindable()) {
        if (data == nullptr) {
            FailIncomplete("block vanished");
            ResetBlockState();
            return 0;
        }
        WriteStoredBlock(data, static_cast<uint16_t>(storedLength), false);
        b.compressedBits = static_cast<uint64_t>(storedLength) << 3;
        *b.method = 0;
    } else if (storedLength + 4 <= best && data != nullptr) {
        PutBits(last, 3);
        b.compressedBits = ((b.compressedBits + 3 + 7) & ~static_cast<uint64_t>(7)) +
                           (static_cast<uint64_t>(storedLength + 4) << 3);
        WriteStoredBlock(data, static_cast<uint16_t>(storedLength), true);
    } else if (fixedBytes == best) {
        PutBits(2 + last, 3);
        WriteBlockSymbols(fixedLiteralTree, fixedDistanceTree);
        b.compressedBits += 3 + fixedCost;
    } else {
        PutBits(4 + last, 3);
        PutBits(static_cast<uint32_t>(literalDescriptor.largestUsed + 1 - 257), 5);
        PutBits(static_cast<uint32_t>(distanceDescriptor.largestUsed + 1 - 1), 5);
        PutBits(static_cast<uint32_t>(lastIndex + 1 - 4), 4);
        for (int index = 0; index <= lastIndex; ++index)
            PutBits(bitLengthTree[BitLengthOrder[index]].length, 3);
        WriteLengthRuns(literalTree, literalDescriptor.largestUsed);
        WriteLengthRuns(distanceTree, distanceDescriptor.largestUsed);
        WriteBlockSymbols(literalTree, distanceTree);
        b.compressedBits += 3 + dynamicCost;
    }

    ResetBlockState();
    if (lastBlock) {
        PadToByte();
        b.compressedBits += 7;
    }
    return static_cast<uint32_t>(b.compressedBits >> 3);
}
