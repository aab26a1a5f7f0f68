// Lazy matching, levels 4 to 9: a match is taken only when the next
// position does not start a longer one. The loop runs for a whole entry
// into its blocks, or for a stretch of input into a token list (one entry
// shared out over threads, see split_deflate.cpp).
#include "deflate/matcher_insert.h"
#include "deflate/matcher_look_alike.h"

namespace {

// Lazy matching, levels 4 to 9: a match is taken only when the next
// position does not start a longer one. The sink takes the symbols: into
// the block (a whole entry) or into a token list (a stretch parsed on its
// own, see split_deflate.cpp). The loop's state between positions lives in
// the matcher, so that a stretch can stop at a loop top and go on later.
template <int chains, typename Sink>
void RunLazy(DeflateEngine *e, Sink &sink) {
    MatcherState &matcher = e->matcher;
    const uint8_t *window = e->window;
    uint32_t position = matcher.position;
    uint32_t lookahead = matcher.lookahead;
    uint32_t hash = matcher.hash;
    uint32_t matchLength = matcher.lazyLength;
    bool matchAvailable = matcher.lazyPending;
    const uint32_t lazyMax = matcher.lazyMax;

    while (lookahead != 0) {
        if (e->failure != 0) break;
        if (sink.StopAt(matcher.origin + position)) break;
        EnterPendingLookAlikes<chains>(e);
        uint32_t head = InsertString<chains>(e, hash, position);
        PrefetchNextSearch(e, hash, position);
        uint32_t previousLength = matchLength;
        uint32_t previousMatch = matcher.matchStart;
        matchLength = 2;
        if (head != 0 && previousLength < lazyMax && position - head <= MAX_DISTANCE) {
            matchLength = FindLongestMatch<chains>(e, head, position, previousLength);
            if (matchLength > lookahead) matchLength = lookahead;
            if (matchLength == MIN_MATCH && position - matcher.matchStart > FAR_SHORT_MATCH) matchLength = 2;
        }
        if (previousLength >= MIN_MATCH && matchLength <= previousLength) {
            uint16_t flush = sink.Match(position - 1 - previousMatch, previousLength - MIN_MATCH, position);
            // Strings whose look-alike bytes are all read go in at once.
            const uint32_t readEnd = position + lookahead;
            lookahead -= previousLength - 1;
            previousLength -= 2;
            do {
                ++position;
                if (position + LOOK_ALIKE_REACH <= readEnd)
                    InsertString<chains>(e, hash, position);
                else
                    InsertStringDeferred<chains>(e, hash, position);
            } while (--previousLength != 0);
            // The next search starts at the string after the last entered.
            // (With look-alike chains the fetch was measured to cost more
            // than it saved.)
            if constexpr (chains == PLAIN_CHAIN) PrefetchNextSearch(e, hash, position);
            matchAvailable = false;
            matchLength = 2;
            ++position;
            if (flush) sink.Flush(position);
        } else if (matchAvailable) {
            if (sink.Literal(window[position - 1], position)) sink.Flush(position);
            ++position;
            --lookahead;
        } else {
            matchAvailable = true;
            ++position;
            --lookahead;
        }
        KeepLookahead(e, position, lookahead);
    }
    matcher.position = position;
    matcher.lookahead = lookahead;
    matcher.hash = hash;
    matcher.lazyLength = matchLength;
    matcher.lazyPending = matchAvailable;
}

// A whole entry's symbols go into its blocks.
struct BlockSink {
    DeflateEngine *e;
    bool StopAt(uint64_t) const { return false; }
    uint16_t Literal(uint32_t byte, uint32_t position) {
        return RecordSymbolAt(e, 0, byte, BlockInput(e, position));
    }
    uint16_t Match(uint32_t distance, uint32_t lengthLess3, uint32_t position) {
        return RecordSymbolAt(e, distance, lengthLess3, BlockInput(e, position));
    }
    void Flush(uint32_t position) { FlushBlock(e, position, false); }
};

template <int chains>
uint64_t DeflateLazy(DeflateEngine *e) {
    MatcherState &matcher = e->matcher;
    e->pendingCount = 0;
    matcher.lazyLength = 2;
    matcher.lazyPending = false;
    BlockSink sink{e};
    RunLazy<chains>(e, sink);
    uint32_t position = matcher.position;
    if (matcher.lazyPending) RecordSymbolAt(e, 0, e->window[position - 1], BlockInput(e, position));
    return FlushBlock(e, position, true);
}

template <int chains>
void ParseLazy(DeflateEngine *e, TokenList *list) {
    TokenSink sink{list};
    RunLazy<chains>(e, sink);
    MatcherState &matcher = e->matcher;
    if (matcher.lookahead == 0 || e->failure != 0) {
        // The input has ended: the byte still waiting is the last symbol.
        if (matcher.lookahead == 0 && matcher.lazyPending) {
            sink.Literal(e->window[matcher.position - 1], matcher.position);
            matcher.lazyPending = false;
        }
        list->ended = true;
    }
}

}  // namespace

void ParseTokens(DeflateEngine *e, TokenList *list) {
    if (!e->matcher.prepared || list->ended) return;
    if (e->matcher.level <= 3) {
        ParseGreedyTokens(e, list);
        return;
    }
    // Every set of look-alike chains the level table could choose.
    using ParseFunction = void (*)(DeflateEngine *e, TokenList *list);
    static constexpr ParseFunction ParseWith[1 << LOOK_ALIKE_KINDS] = {
        ParseLazy<0>, ParseLazy<1>, ParseLazy<2>, ParseLazy<3>,
        ParseLazy<4>, ParseLazy<5>, ParseLazy<6>, ParseLazy<7>,
    };
    ParseWith[e->matcher.chains](e, list);
}

// Every set of look-alike chains the level table could choose.
uint64_t DeflateLazyStream(DeflateEngine *e) {
    switch (e->matcher.chains) {
    case QUAD_CHAINS: return DeflateLazy<QUAD_CHAINS>(e);
    case EIGHT_CHAINS: return DeflateLazy<EIGHT_CHAINS>(e);
    case QUAD_CHAINS | EIGHT_CHAINS: return DeflateLazy<QUAD_CHAINS | EIGHT_CHAINS>(e);
    case SIXTEEN_CHAINS: return DeflateLazy<SIXTEEN_CHAINS>(e);
    case QUAD_CHAINS | SIXTEEN_CHAINS: return DeflateLazy<QUAD_CHAINS | SIXTEEN_CHAINS>(e);
    case EIGHT_CHAINS | SIXTEEN_CHAINS: return DeflateLazy<EIGHT_CHAINS | SIXTEEN_CHAINS>(e);
    case QUAD_CHAINS | EIGHT_CHAINS | SIXTEEN_CHAINS:
        return DeflateLazy<QUAD_CHAINS | EIGHT_CHAINS | SIXTEEN_CHAINS>(e);
    default: return DeflateLazy<PLAIN_CHAIN>(e);
    }
}
