// Greedy matching, levels 1 to 3: every match found is taken; short ones
// have their strings entered into the chains, long ones are skipped over.
// The loop runs for a whole entry into its blocks, or for a stretch of
// input into a token list (one entry shared out over threads, see
// split_deflate.cpp). Between positions it carries nothing but the window
// and the chains: the length left from the last search is below a match's.
#include "deflate/matcher_insert.h"
#include "deflate/matcher_walk.h"

namespace {

// Starts fetching what the search at the next position will first read
// when the table holds each hash's latest four: their strings in the
// window. Only a hint; it changes nothing the search finds.
inline void PrefetchNextLatest(DeflateEngine *e, uint32_t hash, uint32_t position) {
    ChainSlot latest = LatestOfHashes(e)[UpdateHash(hash, e->window[position + 3])];
    __builtin_prefetch(e->window + LaneOf(latest, 0));
    __builtin_prefetch(e->window + LaneOf(latest, 1));
}

// The string at position into the chains (or among its hash's latest); the
// search from there for the longest match longer than 2, as matchLength, or
// matchLength left as it stands when there is no candidate near enough.
// Always inlined: as a call of its own, the parse loop paid a call and the
// saving of registers at every position.
template <bool latestFour>
__attribute__((always_inline)) inline void EnterAndSearch(DeflateEngine *e, uint32_t &hash, uint32_t position,
                                                          uint32_t &matchLength) {
    if constexpr (latestFour) {
        ChainSlot latest = InsertLatest(e, hash, position);
        PrefetchNextLatest(e, hash, position);
        uint32_t head = LaneOf(latest, 0);
        if (head != 0 && position - head <= MAX_DISTANCE) {
            if (LatestAtOnce(e->matcher))
                matchLength = FindLongestOfLatest(e, latest, position);
            else
                matchLength =
                    FindLongestMatchAlong(e, position, 2, [&](uint32_t lowerBound, uint32_t budget, auto visit) {
                        WalkLatestFour(latest, lowerBound, budget, visit);
                    });
        }
    } else {
        uint32_t head = InsertString<PLAIN_CHAIN>(e, hash, position);
        PrefetchNextSearch(e, hash, position);
        if (head != 0 && position - head <= MAX_DISTANCE) matchLength = FindLongestMatchPlain(e, head, position, 2);
    }
}

template <bool latestFour>
inline void EnterString(DeflateEngine *e, uint32_t &hash, uint32_t position) {
    if constexpr (latestFour)
        InsertLatest(e, hash, position);
    else
        InsertString<PLAIN_CHAIN>(e, hash, position);
}

template <bool latestFour, typename Sink>
void RunGreedy(DeflateEngine *e, Sink &sink) {
    MatcherState &matcher = e->matcher;
    const uint8_t *window = e->window;
    uint32_t position = matcher.position;
    uint32_t lookahead = matcher.lookahead;
    uint32_t hash = matcher.hash;
    uint32_t matchLength = 0;
    const uint32_t insertLimit = matcher.lazyMax;

    while (lookahead != 0) {
        if (e->failure != 0) break;
        if (sink.StopAt(matcher.origin + position)) break;
        EnterAndSearch<latestFour>(e, hash, position, matchLength);
        if (matchLength > lookahead) matchLength = lookahead;
        uint16_t flush;
        if (matchLength >= MIN_MATCH) {
            flush = sink.Match(position - matcher.matchStart, matchLength - MIN_MATCH, position);
            lookahead -= matchLength;
            if (matchLength <= insertLimit) {
                --matchLength;
                do {
                    ++position;
                    EnterString<latestFour>(e, hash, position);
                } while (--matchLength != 0);
                ++position;
            } else {
                position += matchLength;
                matchLength = 0;
                hash = UpdateHash(window[position], window[position + 1]);
            }
        } else {
            flush = sink.Literal(window[position], position);
            --lookahead;
            ++position;
        }
        if (flush) sink.Flush(position);
        KeepLookahead(e, position, lookahead);
    }
    matcher.position = position;
    matcher.lookahead = lookahead;
    matcher.hash = hash;
}

// A whole entry's symbols go into its blocks.
template <bool earlyEnds>
struct GreedyBlockSink {
    DeflateEngine *e;
    bool StopAt(uint64_t) const { return false; }
    uint16_t Literal(uint32_t byte, uint32_t position) {
        return RecordSymbolAt<earlyEnds>(e, 0, byte, BlockInput(e, position));
    }
    uint16_t Match(uint32_t distance, uint32_t lengthLess3, uint32_t position) {
        return RecordSymbolAt<earlyEnds>(e, distance, lengthLess3, BlockInput(e, position));
    }
    void Flush(uint32_t position) { FlushBlock(e, position, false); }
};

template <bool latestFour, bool earlyEnds>
uint64_t DeflateGreedy(DeflateEngine *e) {
    GreedyBlockSink<earlyEnds> sink{e};
    RunGreedy<latestFour>(e, sink);
    return FlushBlock(e, e->matcher.position, true);
}

}  // namespace

uint64_t DeflateFast(DeflateEngine *e) {
    // Only levels above 2 end blocks early (MayEndEarly): the others leave
    // the test out of every symbol.
    if (e->matcher.level <= 2)
        return e->matcher.latestFour ? DeflateGreedy<true, false>(e) : DeflateGreedy<false, false>(e);
    return e->matcher.latestFour ? DeflateGreedy<true, true>(e) : DeflateGreedy<false, true>(e);
}

void ParseGreedyTokens(DeflateEngine *e, TokenList *list) {
    TokenSink sink{list};
    if (e->matcher.latestFour)
        RunGreedy<true>(e, sink);
    else
        RunGreedy<false>(e, sink);
    if (e->matcher.lookahead == 0 || e->failure != 0) list->ended = true;
}
