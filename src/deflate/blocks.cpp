// Block buffering and emission: literals and matches are collected for the
// current block with their frequencies, and each block is written in the
// cheapest deflate form (stored, fixed or dynamic codes). A small entry that
// would not shrink is stored whole, and the first block judges the entry
// text or binary.
#include <bit>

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
}

// A block of mostly literals (fewer than half its symbols are matches) that
// would already shrink to less than half its input, by a rough count of 8
// bits a symbol and each distance's bits, is cut here (EndsBlockEarly): a
// new block's trees can then fit what follows, should the data change, for
// the price of one more tree header.
uint16_t CheckBlockEnd(DeflateEngine *e, uint32_t inputLength) {
    uint32_t bits = 0;
    for (uint32_t code = 0; code < DISTANCE_CODES; ++code)
        bits += e->distanceTree[code].freq * (5u + DistanceExtraBits[code]);
    return EndsBlockEarly(e->block.symbolCount, e->block.matchCount, bits, inputLength);
}

// Sends the block's symbols. Each symbol's fields (its code with a length's
// extra bits, then a match's distance code with its extra bits) are
// gathered in a wide register, and the whole 16-bit words in it are handed
// on after every symbol: the same words in the same order, with the same
// drains of the output buffer, as PutBits would hand them on.
namespace {

// A code and the extra bits after it, as they are sent: the bits in the low
// 24, their number in the top 8.
inline uint32_t PackField(uint32_t bits, uint32_t count) { return bits | (count << 24); }
inline uint32_t FieldBits(uint32_t field) { return field & 0xFFFFFF; }
inline uint32_t FieldCount(uint32_t field) { return field >> 24; }

struct DistanceField {
    uint32_t code;     // the code alone, packed
    uint16_t base;     // the first distance less 1 of the code
    uint16_t extra;    // its number of extra bits
};

// Hands on the whole words of bits (count below 64), keeping the rest.
// fill is the output buffer's, kept in hand by the caller: the store of the
// bytes, which may alias anything, would otherwise make the compiler store
// and read it again at every symbol.
inline void HandOnWords(DeflateEngine *e, uint32_t &fill, uint64_t &bits, uint32_t &count) {
    if (fill <= OUTPUT_BUFFER_SIZE - 8) {
        // Eight bytes stored at once, lowest first on any byte order; only
        // the whole words count as written.
        uint64_t word = bits;
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
        __builtin_memcpy(e->outputBuffer + fill, &word, 8);
        uint32_t words = count >> 4;
        fill += 2 * words;
        bits >>= 16 * words;
        count -= 16 * words;
    } else {
        e->bits.fill = fill;
        while (count >= 16) {
            EmitWord(e, static_cast<uint32_t>(bits) & 0xFFFF);
            bits >>= 16;
            count -= 16;
        }
        fill = e->bits.fill;
    }
}

}  // namespace

void WriteBlockSymbols(DeflateEngine *e, const TreeNode *literals, const TreeNode *distances) {
    // The fields of every literal and of every match length, in the order of
    // the low bits of the symbol words.
    // A symbol the block does not use may have no code: its length field
    // then holds what the tree builder left there, and its field is never
    // sent; it is packed as a code of no bits.
    auto codeLength = [](const TreeNode &node) -> uint32_t {
        return node.length <= MAX_CODE_BITS ? node.length : 0;
    };
    uint32_t fields[LITERALS + 256];
    for (uint32_t n = 0; n < LITERALS; ++n) fields[n] = PackField(literals[n].code, codeLength(literals[n]));
    for (uint32_t value = 0; value < 256; ++value) {
        uint32_t code = Fixed.lengthCode[value];
        const TreeNode &node = literals[code + LITERALS + 1];
        uint32_t length = codeLength(node);
        fields[MATCH_SYMBOL + value] =
            PackField(node.code | ((value - Fixed.lengthBase[code]) << length), length + LengthExtraBits[code]);
    }
    DistanceField distanceFields[DISTANCE_CODES];
    for (uint32_t code = 0; code < DISTANCE_CODES; ++code)
        distanceFields[code] = {PackField(distances[code].code, codeLength(distances[code])),
                                Fixed.distanceBase[code], DistanceExtraBits[code]};

    uint64_t bits = e->bits.bitBuffer;
    uint32_t count = e->bits.bitCount;
    uint32_t fill = e->bits.fill;
    HandOnWords(e, fill, bits, count);
    const uint32_t *symbolWords = e->symbolBuffer;
    const uint32_t symbols = e->block.symbolCount;
    for (uint32_t i = 0; i < symbols; ++i) {
        // Fewer than 16 bits wait here; a symbol adds at most 20 + 28.
        uint32_t symbol = symbolWords[i];
        uint32_t field = fields[symbol & SYMBOL_FIELD_MASK];
        bits |= static_cast<uint64_t>(FieldBits(field)) << count;
        count += FieldCount(field);
        // A match's distance follows; a literal's word has no distance
        // and sends none. Worked out for both without a branch, as
        // literals and matches alternate unpredictably.
        uint32_t d = symbol >> 16;
        const DistanceField &distance = distanceFields[DistanceCode(d)];
        uint32_t codeLength = FieldCount(distance.code);
        uint64_t distanceBits = FieldBits(distance.code) | (static_cast<uint64_t>(d - distance.base) << codeLength);
        uint64_t isMatch = 0 - static_cast<uint64_t>(symbol >= MATCH_SYMBOL);
        bits |= (distanceBits & isMatch) << count;
        count += (codeLength + distance.extra) & static_cast<uint32_t>(isMatch);
        HandOnWords(e, fill, bits, count);
    }
    e->bits.fill = fill;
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

uint64_t EmitBlock(DeflateEngine *e, const uint8_t *data, uint32_t storedLength, bool lastBlock) {
    BlockState &b = e->block;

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
    b.sentStored = false;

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
        b.sentStored = true;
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
    return b.compressedBits >> 3;
}
