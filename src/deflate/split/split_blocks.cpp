// The blocks of an entry deflated on several threads: each written into
// memory on a worker, from its stretches of the token stores, and the images
// joined at their bit offsets into the entry's output, eight bytes at a time.
#include <cstring>

#include "checks.h"
#include "deflate/split/split_internal.h"
#include "platform/memory.h"

namespace {

// The literal or length symbol of each value of a word's low 9 bits: a
// literal's byte, or a match's length code past the literals.
struct SymbolTable {
    uint16_t of[2 * 256];
};
SymbolTable MakeSymbolTable() {
    SymbolTable t{};
    for (uint32_t n = 0; n < 256; ++n) {
        t.of[n] = static_cast<uint16_t>(n);
        t.of[256 + n] = static_cast<uint16_t>(LITERALS + 1 + Fixed.lengthCode[n]);
    }
    return t;
}
const SymbolTable &Symbols() {
    static const SymbolTable table = MakeSymbolTable();
    return table;
}

// The block's symbols into engine's block buffer, with their frequencies,
// counted without a branch on the kind of symbol (literals and matches
// come in no order a predictor could follow), in two passes: every word's
// literal or length symbol, from one table of its low 9 bits, while the
// distance fields of the matches are gathered (each word's written, the
// place moved on only for a match); then the distance codes of those
// alone. Neighbouring symbols count in tables of their own (four, summed
// at the end): a run of one byte would otherwise wait on the count just
// stored for each next one. A block in one stretch is written from its
// store, the engine's block buffer pointed there: the caller points it
// back (RestoreBuffer).
constexpr uint32_t COUNT_WAYS = 4;
void LoadBlock(DeflateEngine *e, const SplitBlock &block) {
    ResetBlockState(e);
    uint32_t literals[COUNT_WAYS][LITERAL_SYMBOLS] = {};
    uint32_t distances[COUNT_WAYS][DISTANCE_CODES] = {};
    // A block's symbols fit the block buffer; one place more for the
    // write after the last match.
    uint16_t fields[LITERAL_BUFFER_SIZE + 1];
    const uint16_t *symbolOf = Symbols().of;
    uint32_t total = 0, matches = 0;
    for (uint32_t k = 0; k < block.partCount; ++k) {
        const StreamPiece &part = block.parts[k];
        const uint32_t *words = part.store->list.words + part.from;
        uint32_t count = part.to - part.from;
        PZIP_ASSERT(total + count <= LITERAL_BUFFER_SIZE);
        uint32_t n = 0;
        for (; n + COUNT_WAYS <= count; n += COUNT_WAYS) {
            for (uint32_t w = 0; w < COUNT_WAYS; ++w) {
                uint32_t word = words[n + w];
                literals[w][symbolOf[word & SYMBOL_FIELD_MASK]]++;
                fields[matches] = static_cast<uint16_t>(word >> 16);
                matches += (word >> 8) & 1u;
            }
        }
        for (; n < count; ++n) {
            uint32_t word = words[n];
            literals[0][symbolOf[word & SYMBOL_FIELD_MASK]]++;
            fields[matches] = static_cast<uint16_t>(word >> 16);
            matches += (word >> 8) & 1u;
        }
        if (block.partCount == 1)
            e->symbolBuffer = const_cast<uint32_t *>(words);
        else
            std::memcpy(e->symbolBuffer + total, words, count * sizeof(uint32_t));
        total += count;
    }
    uint32_t m = 0;
    for (; m + COUNT_WAYS <= matches; m += COUNT_WAYS)
        for (uint32_t w = 0; w < COUNT_WAYS; ++w) distances[w][DistanceCode(fields[m + w])]++;
    for (; m < matches; ++m) distances[0][DistanceCode(fields[m])]++;
    for (int n = 0; n < LITERAL_SYMBOLS; ++n) {
        uint32_t sum = 0;
        for (uint32_t w = 0; w < COUNT_WAYS; ++w) sum += literals[w][n];
        e->literalTree[n].freq = static_cast<uint16_t>(e->literalTree[n].freq + sum);
    }
    for (int n = 0; n < DISTANCE_CODES; ++n) {
        uint32_t sum = 0;
        for (uint32_t w = 0; w < COUNT_WAYS; ++w) sum += distances[w][n];
        e->distanceTree[n].freq = static_cast<uint16_t>(sum);
    }
    e->block.matchCount = matches;
    e->block.symbolCount = total;
}

// A block that may go out stored still has its input in the ring: the
// ring keeps the open block's input, and that of the blocks not yet
// written, while they may (RingKeepFrom).
const uint8_t *BlockData(const SplitBlock &block, const SplitBuffer &input) {
    if (!block.inWindow) return nullptr;
    PZIP_ASSERT(block.inputLength > STORED_REACH || RingHolds(input, block.inputStart, block.inputLength));
    return RingAt(input, block.inputStart);
}

// Eight bytes as a number, the first lowest, on a host of either byte order.
inline uint64_t LoadLow(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}
inline void StoreLow(uint8_t *p, uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    std::memcpy(p, &v, 8);
}

bool WriteToImage(void *context, const uint8_t *data, size_t count) {
    BlockImage *image = static_cast<BlockImage *>(context);
    if (image->size + count > image->capacity) {
        uint32_t capacity = image->capacity ? image->capacity : IMAGE_START;
        while (capacity < image->size + count) capacity *= 2;
        uint8_t *bytes = static_cast<uint8_t *>(AllocMemory(capacity));
        if (!bytes) return false;
        if (image->size) std::memcpy(bytes, image->bytes, image->size);
        FreeMemory(image->bytes);
        image->bytes = bytes;
        image->capacity = capacity;
    }
    std::memcpy(image->bytes + image->size, data, count);
    image->size += static_cast<uint32_t>(count);
    return true;
}

uint16_t NotRewindable(void *) { return 0; }

}  // namespace

void EncodeBlock(DeflateEngine *engine, const SplitBlock &block, const SplitBuffer &input, uint16_t *attributes,
                 BlockImage *image) {
    image->size = 0;
    image->bitBuffer = 0;
    image->bitCount = 0;
    image->stored = false;
    image->failed = false;
    if (input.crcOnWorkers) {
        image->inputCrc = CrcOfRing(input, block.inputStart, block.inputLength, 0);
        image->crcShift = CrcShift(block.inputLength);
    }
    EntryInput none{};
    StartBitWriter(engine, &none, EntryOutput{image, WriteToImage, NotRewindable});
    uint16_t method = 8;
    engine->block.attributes = attributes;
    engine->block.method = &method;
    engine->block.compressedBits = 0;
    uint32_t *own = engine->symbolBuffer;
    LoadBlock(engine, block);
    EmitBlock(engine, BlockData(block, input), block.inputLength, false);
    engine->symbolBuffer = own;
    DrainOutput(engine);
    image->bitBuffer = engine->bits.bitBuffer;
    image->bitCount = engine->bits.bitCount;
    image->stored = engine->block.sentStored;
    image->costBits = static_cast<uint32_t>(engine->block.compressedBits);
    image->failed = engine->failure != 0;
    engine->input = nullptr;
}

void AppendBlockImage(DeflateEngine *e, const BlockImage &image, const SplitBlock &block, const SplitBuffer &input) {
    BlockState &b = e->block;
    if (image.stored) {
        PutBits(e, 0, 3);
        b.compressedBits = ((b.compressedBits + 3 + 7) & ~static_cast<uint64_t>(7)) +
                           (static_cast<uint64_t>(block.inputLength + 4) << 3);
        WriteStoredBlock(e, BlockData(block, input), static_cast<uint16_t>(block.inputLength), true);
        return;
    }
    b.compressedBits += image.costBits;
    // The whole bytes of the bits waiting go first; the image's bytes then
    // follow shifted by the bits left, eight at a time, in pieces straight
    // to the output.
    uint64_t bits = e->bits.bitBuffer;
    uint32_t count = e->bits.bitCount;
    while (count >= 8) {
        EmitByte(e, static_cast<uint32_t>(bits) & 0xFF);
        bits >>= 8;
        count -= 8;
    }
    const uint8_t *p = image.bytes;
    uint32_t left = image.size;
    if (count == 0) {
        WriteOutputBytes(e, p, left);
        left = 0;
    }
    uint8_t piece[8192];
    while (left >= 8 && e->failure == 0) {
        uint32_t words = left / 8 < sizeof piece / 8 ? left / 8 : static_cast<uint32_t>(sizeof piece / 8);
        for (uint32_t n = 0; n < words; ++n) {
            uint64_t w = LoadLow(p + 8 * n);
            StoreLow(piece + 8 * n, bits | (w << count));
            bits = w >> (64 - count);
        }
        WriteOutputBytes(e, piece, 8 * words);
        p += 8 * words;
        left -= 8 * words;
    }
    while (left > 0) {
        bits |= static_cast<uint64_t>(*p++) << count;
        EmitByte(e, static_cast<uint32_t>(bits) & 0xFF);
        bits >>= 8;
        --left;
    }
    e->bits.bitBuffer = static_cast<uint32_t>(bits);
    e->bits.bitCount = count;
    if (image.bitCount > 0) PutBits(e, image.bitBuffer, image.bitCount);
}

void WriteBlockDirectly(DeflateEngine *e, const SplitBlock &block, const SplitBuffer &input, bool last) {
    uint32_t *own = e->symbolBuffer;
    LoadBlock(e, block);
    EmitBlock(e, BlockData(block, input), block.inputLength, last);
    e->symbolBuffer = own;
}

void ReserveBlockImage(BlockImage *image) {
    if (image->bytes) return;
    image->bytes = static_cast<uint8_t *>(AllocMemory(IMAGE_START));
    image->capacity = image->bytes ? IMAGE_START : 0;
}

void ReleaseBlockImage(BlockImage *image) {
    FreeMemory(image->bytes);
    image->bytes = nullptr;
    image->capacity = 0;
    image->size = 0;
}
