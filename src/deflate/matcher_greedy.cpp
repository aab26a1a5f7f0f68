// Greedy matching, levels 1 to 3: every match found is taken; short ones
// have their strings entered into the chains, long ones are skipped over.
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
template <bool latestFour>
inline void EnterAndSearch(DeflateEngine *e, uint32_t &hash, uint32_t position, uint32_t &matchLength) {
    if constexpr (latestFour) {
        ChainSlot latest = InsertLatest(e, hash, position);
        PrefetchNextLatest(e, hash, position);
        uint32_t head = LaneOf(latest, 0);
        if (head != 0 && position - head <= MAX_DISTANCE)
            matchLength = FindLongestMatchAlong(e, position, 2, [&](uint32_t lowerBound, uint32_t budget, auto visit) {
                WalkLatestFour(latest, lowerBound, budget, visit);
            });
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

template <bool latestFour, bool earlyEnds>
uint64_t RunGreedy(DeflateEngine *e) {
    MatcherState &matcher = e->matcher;
    const uint8_t *window = e->window;
    uint32_t position = matcher.position;
    uint32_t lookahead = matcher.lookahead;
    uint32_t hash = matcher.hash;
    uint32_t matchLength = 0;
    const uint32_t insertLimit = matcher.lazyMax;

    while (lookahead != 0) {
        if (e->failure != 0) break;
        EnterAndSearch<latestFour>(e, hash, position, matchLength);
        if (matchLength > lookahead) matchLength = lookahead;
        uint16_t flush;
        if (matchLength >= MIN_MATCH) {
            flush = RecordSymbolAt<earlyEnds>(e, position - matcher.matchStart, matchLength - MIN_MATCH, BlockInput(e, position));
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
            flush = RecordSymbolAt<earlyEnds>(e, 0, window[position], BlockInput(e, position));
            --lookahead;
            ++position;
        }
        if (flush) FlushBlock(e, position, false);
        KeepLookahead(e, position, lookahead);
    }
    matcher.position = position;
    matcher.lookahead = lookahead;
    matcher.hash = hash;
    return FlushBlock(e, position, true);
}

}  // namespace

uint64_t DeflateFast(DeflateEngine *e) {
    // Only levels above 2 end blocks early (MayEndEarly).
    if (e->matcher.latestFour && e->matcher.level <= 2) return RunGreedy<true, false>(e);
    if (e->matcher.latestFour) return RunGreedy<true, true>(e);
    return e->matcher.level <= 2 ? RunGreedy<false, false>(e) : RunGreedy<false, true>(e);
}
