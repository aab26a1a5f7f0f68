// The search for the longest match with look-alike chains: it starts on the
// three-byte chain and moves to the chain of strings alike in their first 4,
// 8 or 16 bytes as soon as the match in hand is that long, visiting the same
// possible winners as the plain walk in fewer steps.
#ifndef PZIP_DEFLATE_MATCHER_LOOK_ALIKE_H
#define PZIP_DEFLATE_MATCHER_LOOK_ALIKE_H

#include "deflate/matcher_walk.h"

// One search for the longest match, as it walks the chains.
struct MatchSearch {
    DeflateEngine *engine;
    const uint8_t *scan;
    uint32_t position;
    uint32_t candidate;
    uint32_t best;
    uint32_t lowerBound;
    uint32_t bound;          // candidates at or below it end the walk
    uint32_t steps;          // how many candidates of the three-byte chain may be visited
    uint32_t stopLength;
    uint32_t endOffset;
    uint64_t endMask;
    uint64_t scanEnd;
    int kind;                // the look-alike chain followed, -1 for the plain one

    // A candidate can only win when its first best + 1 bytes all match, so
    // the quick test may reject on any of them: it compares the eight bytes
    // that end at offset best (fewer when best is small).
    void AimAt(uint32_t length) {
        endOffset = length >= 7 ? length - 7 : 0;
        endMask = length >= 7 ? ~0ull : (1ull << (8 * (length + 1))) - 1;
        scanEnd = Load64(scan + endOffset) & endMask;
    }
    bool PassesQuickTest(const uint8_t *match) const { return (Load64(match + endOffset) & endMask) == scanEnd; }

    // Takes a candidate that matches length bytes, more than best. False
    // when the search is over.
    template <int chains>
    bool TakeBetter(uint32_t length);
};

// The widest look-alike kind above kind whose first bytes all matching
// follows from best; -1 when none.
template <int chains>
inline int WidestKindFor(uint32_t best, int above) {
    for (int kind = LOOK_ALIKE_KINDS - 1; kind > above; --kind)
        if ((chains & (1 << kind)) && best >= LookAlikeWidth[kind]) return kind;
    return -1;
}

template <int chains>
inline bool MatchSearch::TakeBetter(uint32_t length) {
    engine->matcher.matchStart = candidate;
    best = length;
    if (length >= stopLength) return false;
    AimAt(best);
    // A candidate sharing the first bytes has the string's look-alike chain
    // of that width from there on.
    int wider = WidestKindFor<chains>(best, kind);
    if (wider >= 0) {
        kind = wider;
        // The candidate itself has been visited; the walk goes on past it.
        candidate = LinkOf(engine->lookAlikeChains[kind][candidate & CHAIN_MASK]);
    }
    return true;
}

// Follows the look-alike chain of one kind until the search ends (false) or
// moves on to a wider kind (true). Like the three-byte walk, it has the next
// three candidates in hand for each load it waits on.
template <int chains, int kind>
inline bool FollowLookAlikes(MatchSearch &search) {
    const LookAlikeSlot *chain = search.engine->lookAlikeChains[kind];
    const uint8_t *window = search.engine->window;
    const uint8_t *scan = search.scan;
    const uint16_t scanRank = RankOf(chain[search.position & CHAIN_MASK]);
    const uint32_t bound = search.bound;
    enum Outcome { GO_ON, OVER, WIDER };
    // known: the candidate's slot when it is in hand already.
    auto visit = [&](uint32_t c, const LookAlikeSlot *known) {
        const uint8_t *match = window + c;
        if (LookAlikesEqual<kind>(match, scan)) {
            // Its place in the three-byte chain, counted from 1 at the head.
            uint16_t rank = RankOf(known ? *known : chain[c & CHAIN_MASK]);
            uint32_t index = static_cast<uint16_t>(scanRank - rank);
            if (index > search.steps) return OVER;
            if (search.PassesQuickTest(match)) {
                uint32_t length = CountEqualBytes(scan, match);
                if (length > search.best) {
                    search.candidate = c;
                    if (!search.TakeBetter<chains>(length)) return OVER;
                    if (search.kind != kind) return WIDER;
                }
            }
        }
        return GO_ON;
    };
    uint32_t candidate = search.candidate;
    if (candidate <= bound) return false;
    LookAlikeSlot ahead = chain[candidate & CHAIN_MASK];
    for (;;) {
        const LookAlikeSlot here = ahead;
        const uint32_t last = LaneOf(here, 2);
        ahead = chain[last & CHAIN_MASK];
        Outcome outcome = visit(candidate, &here);
        if (outcome != GO_ON) return outcome == WIDER;
        for (int lane = 0; lane < 2; ++lane) {
            uint32_t next = LaneOf(here, lane);
            if (next <= bound) return false;
            outcome = visit(next, nullptr);
            if (outcome != GO_ON) return outcome == WIDER;
        }
        candidate = last;
        if (candidate <= bound) return false;
    }
}

// The longest match for the string at position among the chain from
// chainStart, longer than shortest; sets the matcher's matchStart when it
// finds one.
// Ties keep the earlier candidate, which is the nearer one.
//
// With look-alike chains: once best is 3 or more, only candidates that share
// the first four bytes can win; once it is 7 or more, only those sharing the
// first eight, and so on; the walk then follows the matching look-alike
// chain instead. It visits the same possible winners in the same order, and
// the rank of each in the three-byte chain tells where the plain walk would
// have run out of steps, so the result is exactly that of the plain walk,
// found in fewer steps.
template <int chains>
inline uint32_t FindLongestMatch(DeflateEngine *e, uint32_t candidate, uint32_t position, uint32_t shortest) {
    if constexpr (chains == PLAIN_CHAIN) return FindLongestMatchPlain(e, candidate, position, shortest);
    const MatcherState &matcher = e->matcher;
    MatchSearch search;
    search.engine = e;
    search.scan = e->window + position;
    search.position = position;
    search.candidate = candidate;
    search.best = shortest;
    search.lowerBound = position > MAX_DISTANCE ? position - MAX_DISTANCE : 0;
    search.steps = shortest >= matcher.chainCut ? matcher.chainMax >> 2 : matcher.chainMax;
    search.stopLength = matcher.stopLength;
    search.kind = -1;
    search.AimAt(shortest);
    // The first candidate is visited even at the greatest distance, and a
    // walk on a look-alike chain may meet it only after strings that merely
    // share the hash of those bytes: the bound lets it through for the whole
    // walk. Every other possible winner lies above the lower bound, as it is
    // nearer than the first candidate.
    search.bound = candidate == search.lowerBound && search.lowerBound > 0 ? search.lowerBound - 1
                                                                           : search.lowerBound;
    int start = WidestKindFor<chains>(shortest + 1, -1);
    if (start >= 0) {
        search.kind = start;
        search.candidate = LinkOf(e->lookAlikeChains[start][position & CHAIN_MASK]);
    } else {
        const uint8_t *scan = search.scan;
        const uint16_t scanStart = Load16(scan);
        const uint8_t *window = e->window;
        bool over = false;
        WalkChain(e->chainLinks, search.candidate, search.lowerBound, search.steps, [&](uint32_t c) {
            const uint8_t *match = window + c;
            if (search.PassesQuickTest(match) && Load16(match) == scanStart) {
                uint32_t length = CountEqualBytes(scan, match);
                if (length > search.best) {
                    search.candidate = c;
                    over = !search.TakeBetter<chains>(length);
                    // On to a look-alike chain, or on along this one.
                    return !over && search.kind < 0;
                }
            }
            return true;
        });
        // A walk that never moved to a look-alike chain is over.
        if (over || search.kind < 0) return search.best;
    }
    for (;;) {
        bool moved;
        switch (search.kind) {
        case 0: moved = FollowLookAlikes<chains, 0>(search); break;
        case 1: moved = FollowLookAlikes<chains, 1>(search); break;
        default: moved = FollowLookAlikes<chains, 2>(search); break;
        }
        if (!moved) return search.best;
    }
}

#endif
