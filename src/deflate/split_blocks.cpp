// The blocks of an entry deflated on several threads: where a run on one
// thread would end each block (its symbol count, the early end, and whether
// the block's input is still in that run's window, which decides whether it
// may go out stored), each block written into memory on its own, and the
// images joined at their bit offsets into the entry's output.
#include <cstring>

#include "deflate/split_internal.h"
#include "platform/memory.h"

namespace {

constexpr uint32_t HALF = 32768;

// A top-up of a run on one thread at loop top position: its read size, and
// the slide when the position has passed the window's upper threshold. Its
// reads are whole, as the split's buffer is read.
void TopUpTrack(WindowTrack &w, uint64_t position, const SplitBuffer &input) {
    uint32_t lookahead = static_cast<uint32_t>(w.filledEnd - position);
    uint32_t offset = static_cast<uint32_t>(position - w.base);
    uint32_t more = (WINDOW_SIZE - lookahead - offset) & 0xFFFF;
    if (more == 0xFFFF) {
        more = 0xFFFE;
    } else if (offset >= SLIDE_THRESHOLD) {
        w.base += HALF;
        more += HALF;
    }
    uint64_t got = more;
    if (input.ended && input.end - w.filledEnd < got) got = input.end - w.filledEnd;
    if (got == 0)
        w.ended = true;
    else
        w.filledEnd += got;
}

// The loop tops in (passed, upTo], each followed by the lookahead check.
void PassLoopTops(WindowTrack &w, uint64_t upTo, const SplitBuffer &input) {
    while (!w.ended) {
        uint64_t first = w.filledEnd >= MIN_LOOKAHEAD ? w.filledEnd - MIN_LOOKAHEAD + 1 : 0;
        uint64_t at = first > w.passed + 1 ? first : w.passed + 1;
        if (at > upTo) break;
        do TopUpTrack(w, at, input);
        while (!w.ended && w.filledEnd - at < MIN_LOOKAHEAD);
        w.passed = at;
    }
    if (upTo > w.passed) w.passed = upTo;
}

// The early block end of CheckBlockEnd, from the splitter's counts.
bool EndsEarly(const BlockSplitter &s, uint32_t inputLength) {
    uint32_t bits = s.symbolCount * 8;
    for (uint32_t code = 0; code < DISTANCE_CODES; ++code) bits += s.distanceFreq[code] * (5u + DistanceExtraBits[code]);
    uint32_t estimate = bits >> 3;
    return s.matchCount < s.symbolCount / 2 && estimate < inputLength / 2;
}

void CloseBlock(BlockSplitter *s, uint32_t symbolEnd, uint64_t inputEnd, SplitBlock *block) {
    block->firstSymbol = s->blockFirst;
    block->symbolCount = symbolEnd - s->blockFirst;
    block->inputStart = s->blockStart;
    block->inputLength = static_cast<uint32_t>(inputEnd - s->blockStart);
    block->inWindow = s->blockStart >= s->window.base;
    s->blockStart = inputEnd;
    s->blockFirst = symbolEnd;
    s->symbolCount = 0;
    s->matchCount = 0;
    std::memset(s->distanceFreq, 0, sizeof s->distanceFreq);
}

inline uint32_t SymbolLength(uint32_t word) { return word >= MATCH_SYMBOL ? (word & 0xFFFF) - MATCH_SYMBOL + MIN_MATCH : 1; }

// The block's symbols into engine's block buffer, with their frequencies.
void LoadBlock(DeflateEngine *e, const uint32_t *words, uint32_t count) {
    ResetBlockState(e);
    for (uint32_t n = 0; n < count; ++n) {
        uint32_t word = words[n];
        if (word < MATCH_SYMBOL) {
            e->literalTree[word].freq++;
        } else {
            e->literalTree[LITERALS + 1 + Fixed.lengthCode[(word & 0xFFFF) - MATCH_SYMBOL]].freq++;
            e->distanceTree[DistanceCode(word >> 16)].freq++;
            e->block.matchCount++;
        }
    }
    std::memcpy(e->symbolBuffer, words, count * sizeof(uint32_t));
    e->block.symbolCount = count;
}

const uint8_t *BlockData(const SplitBlock &block, const SplitBuffer &input) {
    return block.inWindow ? input.data + (block.inputStart - input.base) : nullptr;
}

bool WriteToImage(void *context, const uint8_t *data, size_t count) {
    BlockImage *image = static_cast<BlockImage *>(context);
    if (image->size + count > image->capacity) {
        // Doubles until the new bytes fit: an empty image given 70000 bytes goes from 65536 to
        // 131072. When memory is short the image stays as it was.
        uint32_t capacity = image->capacity ? image->capacity : 65536;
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

void StartSplitter(BlockSplitter *s, int16_t level, const SplitBuffer &input) {
    std::memset(s, 0, sizeof *s);
    s->level = level;
    // The first read fills the lower half; a top-up follows at once when
    // that leaves less than a search needs.
    WindowTrack &w = s->window;
    w.filledEnd = input.ended && input.end < HALF ? input.end : HALF;
    if (w.filledEnd == 0) w.ended = true;
    while (!w.ended && w.filledEnd < MIN_LOOKAHEAD) TopUpTrack(w, 0, input);
}

bool SplitSymbol(BlockSplitter *s, const SplitBuffer &input, uint32_t word, uint32_t index, uint64_t at,
                 SplitBlock *block) {
    bool match = word >= MATCH_SYMBOL;
    // Every symbol is recorded at the loop top one past its start; only
    // near the end of what has been read can a loop top read more.
    WindowTrack &w = s->window;
    if (!w.ended && at + 1 + MIN_LOOKAHEAD > w.filledEnd)
        PassLoopTops(w, at + 1, input);
    else if (at + 1 > w.passed)
        w.passed = at + 1;
    s->symbolCount++;
    if (match) {
        s->matchCount++;
        s->distanceFreq[DistanceCode(word >> 16)]++;
    }
    uint32_t length = SymbolLength(word);
    bool flush = false;
    // The literal of the input's last byte is recorded after the loop,
    // where no block ends.
    bool last = !match && input.ended && at + 1 == input.end;
    if (!last) {
        if ((s->symbolCount & 4095) == 0 && s->level > 2 && EndsEarly(*s, static_cast<uint32_t>(at + 1 - s->blockStart)))
            flush = true;
        else
            flush = s->symbolCount == BLOCK_SYMBOL_LIMIT;
    }
    // The strings inside a match are no loop tops, but its end is.
    if (match) s->window.passed = at + length - 1;
    if (!flush) return false;
    CloseBlock(s, index + 1, at + length, block);
    return true;
}

void SplitLastBlock(BlockSplitter *s, const SplitBuffer &input, uint32_t symbolEnd, SplitBlock *block) {
    PassLoopTops(s->window, input.end, input);
    CloseBlock(s, symbolEnd, input.end, block);
}

void EncodeBlock(DeflateEngine *engine, const uint32_t *words, const SplitBlock &block, const SplitBuffer &input,
                 uint16_t *attributes, BlockImage *image) {
    image->size = 0;
    image->bitBuffer = 0;
    image->bitCount = 0;
    image->stored = false;
    image->failed = false;
    EntryInput none{};
    StartBitWriter(engine, &none, EntryOutput{image, WriteToImage, NotRewindable});
    uint16_t method = 8;
    engine->block.attributes = attributes;
    engine->block.method = &method;
    engine->block.compressedBits = 0;
    LoadBlock(engine, words + block.firstSymbol, block.symbolCount);
    EmitBlock(engine, BlockData(block, input), block.inputLength, false);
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
    // Six bytes at a time onto the bits waiting (never 16 or more after a
    // hand-on), whole words handed on.
    uint64_t bits = e->bits.bitBuffer;
    uint32_t count = e->bits.bitCount;
    auto handOn = [&]() {
        while (count >= 16) {
            EmitWord(e, static_cast<uint32_t>(bits) & 0xFFFF);
            bits >>= 16;
            count -= 16;
        }
    };
    handOn();
    const uint8_t *p = image.bytes;
    uint32_t left = image.size;
    while (left >= 6) {
        // Byte by byte, lowest first, whatever the host's byte order.
        uint64_t piece = static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 |
                         static_cast<uint64_t>(p[2]) << 16 | static_cast<uint64_t>(p[3]) << 24 |
                         static_cast<uint64_t>(p[4]) << 32 | static_cast<uint64_t>(p[5]) << 40;
        bits |= piece << count;
        count += 48;
        handOn();
        p += 6;
        left -= 6;
    }
    while (left > 0) {
        bits |= static_cast<uint64_t>(*p++) << count;
        count += 8;
        --left;
        handOn();
    }
    bits |= static_cast<uint64_t>(image.bitBuffer) << count;
    count += image.bitCount;
    handOn();
    e->bits.bitBuffer = static_cast<uint32_t>(bits);
    e->bits.bitCount = count;
}

void WriteBlockDirectly(DeflateEngine *e, const uint32_t *words, const SplitBlock &block, const SplitBuffer &input,
                        bool last) {
    LoadBlock(e, words + block.firstSymbol, block.symbolCount);
    EmitBlock(e, BlockData(block, input), block.inputLength, last);
}

void ReleaseBlockImage(BlockImage *image) {
    // The capacity goes to 0 with the buffer, so that a later write takes a new one.
    FreeMemory(image->bytes);
    image->bytes = nullptr;
    image->capacity = 0;
    image->size = 0;
}
