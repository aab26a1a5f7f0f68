// The walk of the three-byte chain, four candidates for each load waited
// on, and the search for the longest match along it alone (all the levels
// without look-alike chains); level 1's search among a hash's four latest
// strings.
#ifndef PZIP_DEFLATE_MATCHER_WALK_H
#define PZIP_DEFLATE_MATCHER_WALK_H

#include "deflate/matcher_internal.h"

// Starts fetching what the search at the next position will first read:
// its chain's head string in the window and that string's link. Only a
// hint; it changes nothing the search finds.
inline void PrefetchNextSearch(const DeflateEngine *e, uint32_t hash, uint32_t position) {
    uint32_t head = e->hashHeads[UpdateHash(hash, e->window[position + 3])];
    __builtin_prefetch(e->window + head);
    __builtin_prefetch(e->chainLinks + (head & CHAIN_MASK));
}

// The number of equal bytes at a and b, at most 258; the first two are known
// to be equal, and so is the third, since both strings share a hash.
inline uint32_t CountEqualBytes(const uint8_t *a, const uint8_t *b) {
    uint32_t length = 2;
    for (;;) {
        uint64_t difference = Load64(a + length) ^ Load64(b + length);
        if (difference != 0) return length + (static_cast<uint32_t>(__builtin_ctzll(difference)) >> 3);
        length += 8;
        if (length >= MAX_MATCH) return MAX_MATCH;
    }
}

// Hands the candidates of the three-byte chain from candidate to visit, in
// order, until visit returns false, a candidate lies at or below lowerBound
// or budget candidates have been visited. With four links a slot, the walk
// waits on one load per four candidates, not on one per candidate.
template <typename Visit>
inline void WalkChain(const ChainSlot *links, uint32_t candidate, uint32_t lowerBound, uint32_t budget,
                      Visit visit) {
    ChainSlot ahead = links[candidate & CHAIN_MASK];
    for (;;) {
        const ChainSlot here = ahead;
        const uint32_t last = LaneOf(here, 3);
        // The slot after these four is needed only when the walk may go on.
        if (budget > 4) ahead = links[last & CHAIN_MASK];
        if (!visit(candidate)) return;
#pragma GCC unroll 3
        for (int lane = 0; lane < 3; ++lane) {
            uint32_t next = LaneOf(here, lane);
            if (next <= lowerBound || --budget == 0) return;
            if (!visit(next)) return;
        }
        candidate = last;
        if (candidate <= lowerBound || --budget == 0) return;
    }
}

// The longest match for the string at position, longer than shortest, among
// the candidates walk hands out (walk(lowerBound, budget, visit) hands them
// as WalkChain does); sets the matcher's matchStart when it finds one. Ties
// keep the earlier candidate, which is the nearer one.
//
// A candidate can only win when its first best + 1 bytes all match, so the
// quick test may reject on any of them: it compares the eight bytes that end
// at offset best (fewer when best is small) and the first two.
template <typename Walk>
inline uint32_t FindLongestMatchAlong(DeflateEngine *e, uint32_t position, uint32_t shortest, Walk walk) {
    MatcherState &matcher = e->matcher;
    const uint8_t *window = e->window;
    uint32_t budget = matcher.chainMax;
    uint32_t best = shortest;
    uint32_t lowerBound = position > MAX_DISTANCE ? position - MAX_DISTANCE : 0;
    if (shortest >= matcher.chainCut) budget >>= 2;
    const uint32_t stopLength = matcher.stopLength;
    const uint8_t *scan = window + position;
    const uint16_t scanStart = Load16(scan);
    // probe: the window moved on by the quick test's offset, so that a
    // candidate's test needs one register less in a loop that has too few.
    const uint8_t *probe;
    uint64_t endMask, scanEnd;
    auto aimAt = [&](uint32_t length) {
        uint32_t endOffset = length >= 7 ? length - 7 : 0;
        probe = window + endOffset;
        endMask = length >= 7 ? ~0ull : (1ull << (8 * (length + 1))) - 1;
        scanEnd = Load64(scan + endOffset) & endMask;
    };
    aimAt(best);
    walk(lowerBound, budget, [&](uint32_t c) {
        // Nearly every candidate fails the quick test.
        if (__builtin_expect((Load64(probe + c) & endMask) == scanEnd, 0)) {
            const uint8_t *match = window + c;
            if (Load16(match) != scanStart) return true;
            uint32_t length = CountEqualBytes(scan, match);
            if (length > best) {
                matcher.matchStart = c;
                best = length;
                if (length >= stopLength) return false;
                aimAt(best);
            }
        }
        return true;
    });
    return best;
}

// The longest match along the three-byte chain from candidate alone.
inline uint32_t FindLongestMatchPlain(DeflateEngine *e, uint32_t candidate, uint32_t position, uint32_t shortest) {
    const ChainSlot *links = e->chainLinks;
    return FindLongestMatchAlong(e, position, shortest, [&](uint32_t lowerBound, uint32_t budget, auto visit) {
        WalkChain(links, candidate, lowerBound, budget, visit);
    });
}

// The walk of a hash's four latest strings (see InsertLatest), nearest
// first: the same candidates in the same order as WalkChain gives from the
// nearest of them, whose slot holds the other three, for a budget of at
// most four.
template <typename Visit>
inline void WalkLatestFour(ChainSlot latest, uint32_t lowerBound, uint32_t budget, Visit visit) {
    if (!visit(LaneOf(latest, 0))) return;
#pragma GCC unroll 3
    for (int lane = 1; lane < 4; ++lane) {
        uint32_t next = LaneOf(latest, lane);
        if (next <= lowerBound || --budget == 0) return;
        if (!visit(next)) return;
    }
}

// The longest match among a hash's four latest strings, longer than 2, as
// the walk of FindLongestMatchAlong finds it from the nearest (ties keep the
// nearer one; the walk ends at the first match of stopLength bytes), where
// that walk may visit all four and ends at 8 bytes (level 1). The first 8
// bytes of all four are compared at once, without a branch per candidate:
// a match or a literal, and which candidate wins, are coin tosses the
// processor guessed wrong at every other step. Only the winner of 8 bytes
// is counted on.
inline uint32_t FindLongestOfLatest(DeflateEngine *e, ChainSlot latest, uint32_t position) {
    MatcherState &matcher = e->matcher;
    const uint8_t *window = e->window;
    const uint8_t *scan = window + position;
    const uint64_t scanWord = Load64(scan);
    const uint32_t lowerBound = position > MAX_DISTANCE ? position - MAX_DISTANCE : 0;
    // Per candidate its length up to 8, times 4, plus 3 less its lane: the
    // largest is the winner, the nearer of equals. 0 for none.
    uint32_t bestScore = 0;
    bool inReach = true;   // the walk reaches this lane (the first is checked by the caller)
#pragma GCC unroll 4
    for (uint32_t lane = 0; lane < 4; ++lane) {
        uint32_t c = LaneOf(latest, static_cast<int>(lane));
        if (lane > 0) inReach = inReach && c > lowerBound;
        uint64_t difference = Load64(window + c) ^ scanWord;
        uint32_t length = difference == 0 ? 8 : static_cast<uint32_t>(__builtin_ctzll(difference)) >> 3;
        uint32_t score = inReach && length >= MIN_MATCH ? 4 * length + 3 - lane : 0;
        bestScore = score > bestScore ? score : bestScore;
    }
    if (bestScore == 0) return 2;
    uint32_t c = LaneOf(latest, static_cast<int>(3 - (bestScore & 3)));
    matcher.matchStart = c;
    uint32_t length = bestScore >> 2;
    return length == 8 ? CountEqualBytes(scan, window + c) : length;
}

// Whether FindLongestOfLatest finds what the walk would: the walk may visit
// all four and stops at 8 bytes.
inline bool LatestAtOnce(const MatcherState &matcher) {
    return matcher.stopLength == 8 && matcher.chainMax == 4 && matcher.chainCut > 2;
}

#endif
