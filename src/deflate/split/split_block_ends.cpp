// Where a run on one thread ends the blocks of an entry deflated on several
// threads: at the 4096th symbols of a block when the early end holds (it
// needs only the block's symbol, match and distance-bit counts, which the
// stream's marks give at once), or at its last symbol; and whether the
// block's input is still in that run's window, which decides whether it may
// go out stored. The window moves only at the top-ups near the end of what
// that run has read, about once every 32 KB: the token at that place is
// looked up, not every token walked.
#include <cstring>

#include "checks.h"
#include "deflate/matcher_internal.h"
#include "deflate/split/split_internal.h"

namespace {

// A top-up of a run on one thread at loop top position, by the engine's own
// plan (PlanTopUp): its read size, and the slide when the position has
// passed the window's upper threshold. Its reads are whole, as the split's
// ring is read.
void TopUpTrack(WindowTrack &w, uint64_t position, const SplitBuffer &input) {
    TopUpPlan plan = PlanTopUp(static_cast<uint32_t>(position - w.base), static_cast<uint32_t>(w.filledEnd - position));
    if (plan.slide) w.base += HALF_WINDOW;
    uint64_t got = plan.more;
    if (input.ended && input.end - w.filledEnd < got) got = input.end - w.filledEnd;
    if (got == 0)
        w.ended = true;
    else
        w.filledEnd += got;
}

// The first loop top at or after q (q at least 1, below the stream's end):
// the strings inside a match, past the one after its start, are none.
uint64_t LoopTopFrom(const TokenStream &stream, uint64_t q) {
    uint64_t start;
    uint32_t word = StreamTokenCovering(stream, q - 1, &start);
    if (word >= MATCH_SYMBOL && q >= start + 2 && q < start + SymbolLength(word)) return start + SymbolLength(word);
    return q;
}

// The loop tops up to upTo, each followed by the lookahead check. Only
// those where less than a search's lookahead is left read more.
void PassLoopTops(WindowTrack &w, uint64_t upTo, const SplitBuffer &input, const TokenStream &stream) {
    while (!w.ended) {
        uint64_t first = w.filledEnd >= MIN_LOOKAHEAD ? w.filledEnd - MIN_LOOKAHEAD + 1 : 0;
        uint64_t q = first > w.passed + 1 ? first : w.passed + 1;
        if (q > upTo) break;
        uint64_t at = LoopTopFrom(stream, q);
        if (at > upTo) break;
        do TopUpTrack(w, at, input);
        while (!w.ended && LookaheadShort(static_cast<uint32_t>(w.filledEnd - at)));
        w.passed = at;
    }
    if (upTo > w.passed) w.passed = upTo;
}

// Fills block with the stream's symbols [s.blockFirst, end) and input
// [s.blockStart, inputEnd); the next block starts there. False when the
// block lies in more stretches than it can name.
bool CloseBlock(BlockSplitter *s, const TokenStream &stream, uint64_t end, uint64_t inputEnd,
                const TokenCounts &countsAtEnd, SplitBlock *block) {
    block->partCount = 0;
    for (uint32_t k = 0; k < stream.count; ++k) {
        const StreamPiece &piece = stream.pieces[(stream.head + k) % MOST_PIECES];
        uint64_t pieceEnd = piece.first + (piece.to - piece.from);
        if (pieceEnd <= s->blockFirst || piece.to == piece.from) continue;
        if (piece.first >= end) break;
        if (block->partCount == MOST_BLOCK_PARTS) return false;
        StreamPiece &part = block->parts[block->partCount++];
        part = piece;
        if (s->blockFirst > piece.first) part.from += static_cast<uint32_t>(s->blockFirst - piece.first);
        if (end < pieceEnd) part.to -= static_cast<uint32_t>(pieceEnd - end);
    }
    for (uint32_t k = 0; k < block->partCount; ++k) block->parts[k].store->refs++;
    block->inputStart = s->blockStart;
    block->inputLength = static_cast<uint32_t>(inputEnd - s->blockStart);
    block->inWindow = s->blockStart >= s->window.base;
    s->blockStart = inputEnd;
    s->blockFirst = end;
    s->blockBase = countsAtEnd;
    s->nextCheck = 1;
    return true;
}

}  // namespace

void StartSplitter(BlockSplitter *s, int16_t level, const SplitBuffer &input) {
    std::memset(s, 0, sizeof *s);
    s->level = level;
    s->nextCheck = 1;
    // The first read fills the lower half; a top-up follows at once when
    // that leaves less than a search needs.
    WindowTrack &w = s->window;
    w.filledEnd = input.ended && input.end < FIRST_FILL ? input.end : FIRST_FILL;
    if (w.filledEnd == 0) w.ended = true;
    while (!w.ended && LookaheadShort(static_cast<uint32_t>(w.filledEnd))) TopUpTrack(w, 0, input);
}

bool NextBlockEnd(BlockSplitter *s, const SplitBuffer &input, const TokenStream &stream, SplitBlock *block) {
    uint64_t length = StreamLength(stream);
    while (s->nextCheck <= 4) {
        uint32_t symbols = s->nextCheck < 4 ? EARLY_END_STEP * s->nextCheck : BLOCK_SYMBOL_LIMIT;
        uint64_t n = s->blockFirst + symbols - 1;
        if (n >= length) return false;
        TokenCounts before;
        uint32_t word = StreamToken(stream, n, &before);
        bool match = word >= MATCH_SYMBOL;
        uint64_t at = before.at;
        // The literal of the input's last byte is recorded after the loop,
        // where no block ends.
        if (!match && input.ended && at + 1 == input.end) return false;
        bool flush = true;
        if (s->nextCheck < 4 && MayEndEarly(symbols, s->level)) {
            uint64_t matches = before.matches - s->blockBase.matches + (match ? 1 : 0);
            uint64_t bits = before.bits - s->blockBase.bits + (match ? MatchBits(word) : 0);
            uint64_t length = at + 1 - s->blockStart;
            // A block's symbols are at most 16383, each at most a longest
            // match: every count fits the engine's 32 bits.
            PZIP_ASSERT(length <= UINT32_MAX && bits <= UINT32_MAX);
            flush = EndsBlockEarly(symbols, static_cast<uint32_t>(matches), static_cast<uint32_t>(bits),
                                   static_cast<uint32_t>(length));
        } else if (s->nextCheck < 4) {
            flush = false;
        }
        if (!flush) {
            s->nextCheck++;
            continue;
        }
        // The block ends as its last symbol is recorded, at the loop top
        // one past its start.
        PassLoopTops(s->window, at + 1, input, stream);
        TokenCounts after = before;
        after.at = at + SymbolLength(word);
        if (match) {
            after.matches++;
            after.bits += MatchBits(word);
        }
        if (!CloseBlock(s, stream, n + 1, after.at, after, block)) s->broken = true;
        return !s->broken;
    }
    return false;
}

bool LastBlock(BlockSplitter *s, const SplitBuffer &input, const TokenStream &stream, SplitBlock *block) {
    PassLoopTops(s->window, input.end, input, stream);
    uint64_t length = StreamLength(stream);
    if (!CloseBlock(s, stream, length, input.end, StreamCountsBefore(stream, length), block)) s->broken = true;
    return !s->broken;
}

void ReleaseBlockParts(SplitBlock *block) {
    for (uint32_t k = 0; k < block->partCount; ++k) block->parts[k].store->refs--;
    block->partCount = 0;
}
