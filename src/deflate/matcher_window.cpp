// The matcher's window: 64 KB of input, read in chunks, slid down by half
// when the parse nears its end (with every head and link), and sealed past
// the input's end so that searches there read the same bytes in every entry.
#include "deflate/deflate.h"
#include "deflate/matcher_insert.h"

namespace {

// Once the input has ended, searches near its end compare bytes past it.
// They are made the same for every entry, whatever an earlier entry left
// there: zeros where this entry never wrote, and past the window's end the
// window's start again, as if the offsets wrapped.
void SealWindowEnd(DeflateEngine *e) {
    uint8_t *window = e->window;
    uint32_t end = e->matcher.filledTo;
    if (end < WINDOW_SIZE) {
        uint32_t stop = end + MAX_MATCH + 8 < WINDOW_SIZE ? end + MAX_MATCH + 8 : WINDOW_SIZE;
        std::memset(window + end, 0, stop - end);
    }
    std::memcpy(window + WINDOW_SIZE, window, WINDOW_SLACK);
}

// Eight 16-bit positions at once: the compiler makes one vector operation
// of each step where the processor has them (SSE2, NEON), plain code
// elsewhere.
using PositionLanes = uint16_t __attribute__((vector_size(16)));
using SignedLanes = int16_t __attribute__((vector_size(16)));

// Slides the 16-bit positions of a table (heads, or the links of chain
// slots) of the given size in bytes, a multiple of 16, in the lanes that
// moved picks: one in the upper half moves down by HALF_WINDOW (its top bit
// cleared), one in the lower half becomes 0, the end of its chain. Other
// lanes stay.
void SlidePositions(void *table, uint32_t size, PositionLanes moved) {
    static_assert(HALF_WINDOW == 0x8000, "a slide clears the top bit of a position");
    uint8_t *bytes = static_cast<uint8_t *>(table);
    for (uint32_t at = 0; at < size; at += sizeof(PositionLanes)) {
        PositionLanes v;
        std::memcpy(&v, bytes + at, sizeof v);
        PositionLanes upper = reinterpret_cast<PositionLanes>(reinterpret_cast<SignedLanes>(v) >> 15);
        v = (v & upper & 0x7FFF & moved) | (v & ~moved);
        std::memcpy(bytes + at, &v, sizeof v);
    }
}

constexpr PositionLanes EVERY_LANE = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
// The three links of look-alike slots, not their ranks (the top 16 bits of
// each, first in memory where the processor puts the high bytes first).
constexpr PositionLanes LOOK_ALIKE_LINK_LANES =
    std::endian::native == std::endian::little
        ? PositionLanes{0xFFFF, 0xFFFF, 0xFFFF, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0}
        : PositionLanes{0, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0xFFFF, 0xFFFF, 0xFFFF};

// Keeps account of the window bytes this entry has written.
void NoteWritten(DeflateEngine *e, uint32_t at, uint16_t got) {
    uint32_t written = e->input->chunkExtent;
    if (got != READ_CHUNK_FAILED && got > written) written = got;
    if (at + written > e->matcher.filledTo) e->matcher.filledTo = at + written;
}

}  // namespace

void SlideWindow(DeflateEngine *e) {
    MatcherState &matcher = e->matcher;
    std::memcpy(e->window, e->window + HALF_WINDOW, HALF_WINDOW);
    matcher.matchStart -= HALF_WINDOW;
    matcher.position -= HALF_WINDOW;
    matcher.origin += HALF_WINDOW;
    matcher.blockStart -= static_cast<int32_t>(HALF_WINDOW);
    e->pendingFrom -= HALF_WINDOW;
    if (matcher.latestFour) {
        // The latest strings of each hash are all there is to move.
        SlidePositions(LatestOfHashes(e), HASH_SIZE * sizeof(ChainSlot), EVERY_LANE);
        return;
    }
    SlidePositions(e->hashHeads, HASH_SIZE * sizeof(uint16_t), EVERY_LANE);
    // Every link of a slot moves like the heads.
    SlidePositions(e->chainLinks, CHAIN_SIZE * sizeof(ChainSlot), EVERY_LANE);
    // Only the look-alike chains this entry keeps; the others are not read.
    for (int kind = 0; kind < LOOK_ALIKE_KINDS; ++kind) {
        if ((matcher.chains & (1 << kind)) == 0) continue;
        SlidePositions(e->lookAlikeHeads[kind], LOOK_ALIKE_HASH_SIZE * sizeof(uint16_t), EVERY_LANE);
        // The three links move, the rank stays.
        SlidePositions(e->lookAlikeChains[kind], CHAIN_SIZE * sizeof(LookAlikeSlot), LOOK_ALIKE_LINK_LANES);
    }
}

void EndInput(DeflateEngine *e) {
    e->matcher.inputEnded = 1;
    SealWindowEnd(e);
}

uint16_t ReadIntoWindow(DeflateEngine *e, uint32_t at, uint16_t size) {
    e->input->chunkExtent = 0;
    uint16_t got = e->reader(e->input, e->window + at, size);
    NoteWritten(e, at, got);
    if (e->input->halt != 0) FailEngine(e, e->input->halt, nullptr);
    return got;
}

uint64_t FlushBlock(DeflateEngine *e, uint32_t position, bool lastBlock) {
    int32_t start = e->matcher.blockStart;
    const uint8_t *data = start >= 0 ? e->window + start : nullptr;
    uint64_t size = EmitBlock(e, data, static_cast<uint32_t>(static_cast<int32_t>(position) - start), lastBlock);
    e->matcher.blockStart = static_cast<int32_t>(position);
    return size;
}

void TopUpWindow(DeflateEngine *e) {
    MatcherState &matcher = e->matcher;
    TopUpPlan plan = PlanTopUp(matcher.position, matcher.lookahead);
    if (plan.slide) SlideWindow(e);
    uint32_t more = plan.more;
    if (matcher.inputEnded) return;
    uint32_t at = matcher.position + matcher.lookahead;
    uint16_t got = ReadIntoWindow(e, at, static_cast<uint16_t>(more));
    if (got == 0 || got == READ_CHUNK_FAILED) {
        // A failed read ends the input like its end: the entry keeps what
        // was read before.
        EndInput(e);
        return;
    }
    matcher.lookahead += got;
}
