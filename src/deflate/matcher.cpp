// The deflate matcher: a 64 KB window of input, hash chains over its
// three-byte strings, and the two ways of turning input into literals and
// matches, a greedy loop for levels 1 to 3 and a lazy one for 4 to 9. The
// upper levels also keep chains of strings alike in their first 4, 8 or 16
// bytes, which find the same matches as the three-byte chains in fewer steps.
#include <bit>
#include <cstring>

#include "deflate/deflate.h"
#include "deflate/engine_internal.h"
#include "platform/memory.h"

// What each level spends on finding matches; every field trades speed for
// size, from fast and rough at 1 to slow and thorough at 9:
//   chainCut    once the match in hand is this long, a walk takes only a
//               quarter of its steps: a longer one rarely repays the search
//   lazyMax     levels 4-9: a match this long is taken without looking for
//               a longer one at the next byte; levels 1-3: a match no longer
//               than this has its inner strings entered into the chains,
//               longer ones are skipped over (faster, but never found again)
//   stopLength  a walk ends at the first match this long: longer ones save
//               few bits for the steps they cost
//   chainMax    the most candidates one walk visits: the main knob of speed
//               against size
// Row 0 is never used: level 0 stores.
const LevelParameters LevelTable[10] = {
    // chainCut, lazyMax, stopLength, chainMax
    {0, 0, 0, 0},        // 0: store
    {4, 4, 8, 4},        // 1: greedy, a few steps
    {4, 5, 16, 8},       // 2
    {4, 6, 32, 32},      // 3
    {4, 4, 16, 16},      // 4: lazy from here on
    {8, 16, 32, 32},     // 5
    {8, 16, 128, 128},   // 6: the default
    {8, 32, 128, 256},   // 7
    {32, 128, 258, 1024},  // 8
    {32, 258, 258, 4096},  // 9: stops only at the longest match deflate has
};

namespace {

constexpr uint32_t HASH_MASK = HASH_SIZE - 1;
constexpr uint32_t CHAIN_MASK = CHAIN_SIZE - 1;
constexpr uint32_t HALF_WINDOW = 32768;   // a slide moves the upper half down by this much
constexpr uint32_t FIRST_FILL = 32768;    // the first read fills the lower half only
// Look-alike heads per kind: one bit more than the three-byte hash, as these
// tables exist only at the slow levels, where fewer collisions pay for the
// memory.
constexpr uint32_t LOOK_ALIKE_HASH_BITS = 15;
constexpr uint32_t LOOK_ALIKE_HASH_SIZE = 1u << LOOK_ALIKE_HASH_BITS;

// The upper levels' chains of look-alikes, of the first 4, 8 and 16 bytes:
// per kind, heads per hash of those bytes, and per position its next three
// links and its rank within its three-byte hash, counted per hash
// (differences wrap like the positions). Links and rank sit side by side, as
// a walk needs both of the same position.
constexpr uint32_t LookAlikeWidth[LOOK_ALIKE_KINDS] = {4, 8, 16};
constexpr uint64_t LOOK_ALIKE_LATER_LINKS = 0x0000FFFFFFFF0000ull;   // the second and third link
inline uint32_t LinkOf(LookAlikeSlot slot) { return static_cast<uint16_t>(slot); }
inline uint16_t RankOf(LookAlikeSlot slot) { return static_cast<uint16_t>(slot >> 48); }

// The link of a slot in a given lane, 0 the nearest.
inline uint32_t LaneOf(uint64_t slot, int lane) { return static_cast<uint16_t>(slot >> (16 * lane)); }

// Window bytes read as one word, first byte lowest, on any processor: the
// quick test's masks and CountEqualBytes's count of trailing zero bits count
// bytes from the first one. Where the processor is little-endian (x86,
// aarch64) the swap is not compiled.
inline uint16_t Load16(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap16(v);
    return v;
}

inline uint64_t Load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// Five bits a byte: after three bytes, the byte before them has left the 14
// bits, so a hash depends on exactly the three bytes of its string.
inline uint32_t UpdateHash(uint32_t hash, uint32_t byte) { return ((hash << 5) ^ byte) & HASH_MASK; }

inline uint32_t Load32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

// Hashes of the first 4, 8 or 16 bytes: a multiply by an odd constant near
// 2^w / golden ratio carries every input bit into the top bits, which are
// kept; one or two multiplies however wide the string.
template <int kind>
inline uint32_t LookAlikeHash(const uint8_t *p) {
    if (kind == 0) return (Load32(p) * 0x9E3779B1u) >> (32 - LOOK_ALIKE_HASH_BITS);
    uint64_t mixed = Load64(p) * 0x9E3779B97F4A7C15ull;
    if (kind == 2) mixed ^= Load64(p + 8) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<uint32_t>(mixed >> (64 - LOOK_ALIKE_HASH_BITS));
}

// Whether the first 4, 8 or 16 bytes at a and b are equal.
template <int kind>
inline bool LookAlikesEqual(const uint8_t *a, const uint8_t *b) {
    if (kind == 0) return Load32(a) == Load32(b);
    if (kind == 1) return Load64(a) == Load64(b);
    return ((Load64(a) ^ Load64(b)) | (Load64(a + 8) ^ Load64(b + 8))) == 0;
}

// Which look-alike chains a matcher keeps, one bit per kind. More chains
// cost more to keep up and save steps on long chain walks.
constexpr int PLAIN_CHAIN = 0;
constexpr int QUAD_CHAINS = 1;
constexpr int EIGHT_CHAINS = 2;
constexpr int SIXTEEN_CHAINS = 4;
// The lowest levels that keep each kind: below them the walks are too short
// to repay the upkeep (measured on the benchmark corpus).
constexpr int16_t LookAlikeLevel[LOOK_ALIKE_KINDS] = {7, 7, 9};

template <int chains, int kind>
inline void InsertLookAlike(DeflateEngine *e, uint32_t position, uint32_t slot, uint16_t rank) {
    if (chains & (1 << kind)) {
        uint32_t h = LookAlikeHash<kind>(e->window + position);
        uint16_t *heads = e->lookAlikeHeads[kind];
        LookAlikeSlot *chain = e->lookAlikeChains[kind];
        uint32_t head = heads[h];
        // The head's first two links become this string's second and third.
        chain[slot] = ((chain[head & CHAIN_MASK] << 16) & LOOK_ALIKE_LATER_LINKS) | head |
                      (static_cast<uint64_t>(rank) << 48);
        heads[h] = static_cast<uint16_t>(position);
    }
}

// Links the string in slot to head, the previous string of its hash: its next
// four are head and the first three of head's. Those are still head's own
// whenever a walk reads them: a slot is reused only 32768 positions later,
// beyond the farthest distance, and a walk stops at the first link that
// reaches that far.
inline void LinkString(DeflateEngine *e, uint32_t slot, uint32_t head) {
    ChainSlot *links = e->chainLinks;
    links[slot] = (links[head & CHAIN_MASK] << 16) | head;
}

// Enters the string at position into the chains; returns the previous head
// of its hash, where a search at position starts. With look-alike chains,
// also into those, numbered within its hash.
template <int chains>
inline uint32_t InsertString(DeflateEngine *e, uint32_t &hash, uint32_t position) {
    hash = UpdateHash(hash, e->window[position + 2]);
    uint32_t head = e->hashHeads[hash];
    uint32_t slot = position & CHAIN_MASK;
    LinkString(e, slot, head);
    e->hashHeads[hash] = static_cast<uint16_t>(position);
    if (chains != PLAIN_CHAIN) {
        uint16_t rank = ++e->bucketRanks[hash];
        InsertLookAlike<chains, 0>(e, position, slot, rank);
        InsertLookAlike<chains, 1>(e, position, slot, rank);
        InsertLookAlike<chains, 2>(e, position, slot, rank);
    }
    return head;
}

// The last strings inside a match may reach up to 16 bytes past it, beyond
// the bytes read so far; a look-alike hashed over bytes that the next read
// replaces would sit in the wrong chain, where a walk misses it. Those
// strings are entered into the look-alike chains only at the next search;
// until then only their three-byte links are made and their ranks kept.
constexpr uint32_t LOOK_ALIKE_REACH = 16;
// (The engine's pendingFrom is the first string not yet entered.)

template <int chains>
inline void InsertStringDeferred(DeflateEngine *e, uint32_t &hash, uint32_t position) {
    hash = UpdateHash(hash, e->window[position + 2]);
    uint32_t slot = position & CHAIN_MASK;
    LinkString(e, slot, e->hashHeads[hash]);
    e->hashHeads[hash] = static_cast<uint16_t>(position);
    if (chains != PLAIN_CHAIN) {
        if (e->pendingCount == 0) e->pendingFrom = position;
        e->pendingRanks[e->pendingCount++] = ++e->bucketRanks[hash];
    }
}

// Enters the waiting strings into the look-alike chains, in order, once the
// bytes they cover are all in the window.
template <int chains>
inline void EnterPendingLookAlikes(DeflateEngine *e) {
    if (chains == PLAIN_CHAIN) return;
    for (uint32_t n = 0; n < e->pendingCount; ++n) {
        uint32_t position = e->pendingFrom + n;
        uint32_t slot = position & CHAIN_MASK;
        InsertLookAlike<chains, 0>(e, position, slot, e->pendingRanks[n]);
        InsertLookAlike<chains, 1>(e, position, slot, e->pendingRanks[n]);
        InsertLookAlike<chains, 2>(e, position, slot, e->pendingRanks[n]);
    }
    e->pendingCount = 0;
}

// Reads on until the lookahead is enough for a search or the input has
// ended. The loops keep position and lookahead in locals; they are handed to
// the window's top-up and taken back, since a slide moves them.
inline void KeepLookahead(DeflateEngine *e, uint32_t &position, uint32_t &lookahead) {
    MatcherState &matcher = e->matcher;
    if (lookahead >= MIN_LOOKAHEAD || matcher.inputEnded) return;
    matcher.position = position;
    matcher.lookahead = lookahead;
    do TopUpWindow(e);
    while (matcher.lookahead < MIN_LOOKAHEAD && !matcher.inputEnded);
    position = matcher.position;
    lookahead = matcher.lookahead;
}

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

// The longest match for the string at position among the chain from
// chainStart, longer than shortest, along the three-byte chain alone; sets
// the matcher's matchStart when it finds one. Ties keep the earlier candidate,
// which is the nearer one.
//
// A candidate can only win when its first best + 1 bytes all match, so the
// quick test may reject on any of them: it compares the eight bytes that end
// at offset best (fewer when best is small) and the first two.
inline uint32_t FindLongestMatchPlain(DeflateEngine *e, uint32_t candidate, uint32_t position, uint32_t shortest) {
    MatcherState &matcher = e->matcher;
    const uint8_t *window = e->window;
    uint32_t budget = matcher.chainMax;
    uint32_t best = shortest;
    uint32_t lowerBound = position > MAX_DISTANCE ? position - MAX_DISTANCE : 0;
    if (shortest >= matcher.chainCut) budget >>= 2;
    const uint32_t stopLength = matcher.stopLength;
    const uint8_t *scan = window + position;
    const uint16_t scanStart = Load16(scan);
    uint32_t endOffset;
    uint64_t endMask, scanEnd;
    auto aimAt = [&](uint32_t length) {
        endOffset = length >= 7 ? length - 7 : 0;
        endMask = length >= 7 ? ~0ull : (1ull << (8 * (length + 1))) - 1;
        scanEnd = Load64(scan + endOffset) & endMask;
    };
    aimAt(best);
    WalkChain(e->chainLinks, candidate, lowerBound, budget, [&](uint32_t c) {
        const uint8_t *match = window + c;
        if ((Load64(match + endOffset) & endMask) == scanEnd && Load16(match) == scanStart) {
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

// The 16-bit links of a slot in the lanes of lanes, slid: one in the upper
// half moves down by HALF_WINDOW (its top bit cleared), one in the lower half
// becomes 0, the end of its chain. Other lanes stay.
inline uint64_t SlideLinks(uint64_t slot, uint64_t lanes) {
    static_assert(HALF_WINDOW == 0x8000, "a slide clears the top bit of a link");
    uint64_t upper = (slot & lanes & 0x8000800080008000ull) >> 15;   // 1 per lane in the upper half
    uint64_t kept = (upper << 15) - upper;                             // 0x7FFF in those lanes
    return slot & (kept | ~lanes);
}

void SlideWindow(DeflateEngine *e) {
    MatcherState &matcher = e->matcher;
    std::memcpy(e->window, e->window + HALF_WINDOW, HALF_WINDOW);
    matcher.matchStart -= HALF_WINDOW;
    matcher.position -= HALF_WINDOW;
    matcher.origin += HALF_WINDOW;
    matcher.blockStart -= static_cast<int32_t>(HALF_WINDOW);
    e->pendingFrom -= HALF_WINDOW;
    uint16_t *heads = e->hashHeads;
    for (uint32_t n = 0; n < HASH_SIZE; ++n) {
        uint16_t v = heads[n];
        heads[n] = static_cast<uint16_t>(v >= HALF_WINDOW ? v - HALF_WINDOW : 0);
    }
    // Every link of a slot moves like the heads.
    ChainSlot *links = e->chainLinks;
    for (uint32_t n = 0; n < CHAIN_SIZE; ++n) links[n] = SlideLinks(links[n], ~0ull);
    // Only the look-alike chains this entry keeps; the others are not read.
    for (int kind = 0; kind < LOOK_ALIKE_KINDS; ++kind) {
        if ((matcher.chains & (1 << kind)) == 0) continue;
        uint16_t *table = e->lookAlikeHeads[kind];
        for (uint32_t n = 0; n < LOOK_ALIKE_HASH_SIZE; ++n) {
            uint16_t v = table[n];
            table[n] = static_cast<uint16_t>(v >= HALF_WINDOW ? v - HALF_WINDOW : 0);
        }
        // The three links move, the rank stays.
        LookAlikeSlot *chain = e->lookAlikeChains[kind];
        for (uint32_t n = 0; n < CHAIN_SIZE; ++n) chain[n] = SlideLinks(chain[n], 0x0000FFFFFFFFFFFFull);
    }
}

// Keeps account of the window bytes this entry has written.
void NoteWritten(DeflateEngine *e, uint32_t at, uint16_t got) {
    uint32_t written = e->input->chunkExtent;
    if (got != READ_CHUNK_FAILED && got > written) written = got;
    if (at + written > e->matcher.filledTo) e->matcher.filledTo = at + written;
}

void EndInput(DeflateEngine *e) {
    e->matcher.inputEnded = 1;
    SealWindowEnd(e);
}

// One chunk of input into the window at at; a progress hook that stops the
// entry fails it.
uint16_t ReadIntoWindow(DeflateEngine *e, uint32_t at, uint16_t size) {
    e->input->chunkExtent = 0;
    uint16_t got = e->reader(e->input, e->window + at, size);
    NoteWritten(e, at, got);
    if (e->input->halt != 0) FailEngine(e, e->input->halt, nullptr);
    return got;
}

// Ends the current block at position and starts the next one there.
uint64_t FlushBlock(DeflateEngine *e, uint32_t position, bool lastBlock) {
    int32_t start = e->matcher.blockStart;
    const uint8_t *data = start >= 0 ? e->window + start : nullptr;
    uint64_t size = EmitBlock(e, data, static_cast<uint32_t>(static_cast<int32_t>(position) - start), lastBlock);
    e->matcher.blockStart = static_cast<int32_t>(position);
    return size;
}

inline uint32_t BlockInput(const DeflateEngine *e, uint32_t position) {
    return static_cast<uint32_t>(static_cast<int32_t>(position) - e->matcher.blockStart);
}

// Greedy matching, levels 1 to 3: every match found is taken; short ones
// have their strings entered into the chains, long ones are skipped over.
uint64_t DeflateFast(DeflateEngine *e) {
    MatcherState &matcher = e->matcher;
    const uint8_t *window = e->window;
    uint32_t position = matcher.position;
    uint32_t lookahead = matcher.lookahead;
    uint32_t hash = matcher.hash;
    uint32_t matchLength = 0;
    const uint32_t insertLimit = matcher.lazyMax;

    while (lookahead != 0) {
        if (e->failure != 0) break;
        uint32_t head = InsertString<PLAIN_CHAIN>(e, hash, position);
        PrefetchNextSearch(e, hash, position);
        if (head != 0 && position - head <= MAX_DISTANCE) {
            matchLength = FindLongestMatch<PLAIN_CHAIN>(e, head, position, 2);
            if (matchLength > lookahead) matchLength = lookahead;
        }
        uint16_t flush;
        if (matchLength >= MIN_MATCH) {
            flush = RecordSymbolAt(e, position - matcher.matchStart, matchLength - MIN_MATCH, BlockInput(e, position));
            lookahead -= matchLength;
            if (matchLength <= insertLimit) {
                --matchLength;
                do {
                    ++position;
                    InsertString<PLAIN_CHAIN>(e, hash, position);
                } while (--matchLength != 0);
                ++position;
            } else {
                position += matchLength;
                matchLength = 0;
                hash = UpdateHash(window[position], window[position + 1]);
            }
        } else {
            flush = RecordSymbolAt(e, 0, window[position], BlockInput(e, position));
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

// A stretch's symbols go into a token list, in the words of the block
// buffer, until the list is full or the stretch reaches its end.
struct TokenSink {
    TokenList *list;
    bool StopAt(uint64_t at) const { return at >= list->stopAt || list->count + 2 > list->capacity; }
    uint16_t Literal(uint32_t byte, uint32_t) {
        list->words[list->count++] = byte;
        return 0;
    }
    uint16_t Match(uint32_t distance, uint32_t lengthLess3, uint32_t) {
        list->words[list->count++] = (MATCH_SYMBOL + lengthLess3) | ((distance - 1) << 16);
        return 0;
    }
    void Flush(uint32_t) {}
};

template <int chains>
void ParseLazy(DeflateEngine *e, TokenList *list) {
    TokenSink sink{list};
    RunLazy<chains>(e, sink);
    MatcherState &matcher = e->matcher;
    if (matcher.lookahead == 0 || e->failure != 0) {
        // The input has ended: the byte still waiting is the last symbol.
        if (matcher.lookahead == 0 && matcher.lazyPending) {
            list->words[list->count++] = e->window[matcher.position - 1];
            matcher.lazyPending = false;
        }
        list->ended = true;
    }
}

void ReleaseChainTables(DeflateEngine *e) {
    uint16_t **tables[] = {&e->hashHeads, &e->bucketRanks};
    for (uint16_t **table : tables) {
        FreeMemory(*table);
        *table = nullptr;
    }
    FreeMemory(e->chainLinks);
    e->chainLinks = nullptr;
    for (int kind = 0; kind < LOOK_ALIKE_KINDS; ++kind) {
        FreeMemory(e->lookAlikeHeads[kind]);
        FreeMemory(e->lookAlikeChains[kind]);
        e->lookAlikeHeads[kind] = nullptr;
        e->lookAlikeChains[kind] = nullptr;
    }
}

}  // namespace

void TopUpWindow(DeflateEngine *e) {
    MatcherState &matcher = e->matcher;
    uint32_t more = (WINDOW_SIZE - matcher.lookahead - matcher.position) & 0xFFFF;
    if (more == 0xFFFF) {
        // A request of 0xFFFF bytes could not be told from a failed read.
        more = 0xFFFE;
    } else if (matcher.position >= SLIDE_THRESHOLD) {
        SlideWindow(e);
        more += HALF_WINDOW;
    }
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

uint16_t SearchChain(DeflateEngine *e, uint32_t chainStart) {
    return static_cast<uint16_t>(
        FindLongestMatch<PLAIN_CHAIN>(e, chainStart, e->matcher.position, e->matcher.previousLength));
}

namespace {

// The tables and the level's settings for a new entry or stretch; false
// when the engine has failed.
bool SetUpMatcher(DeflateEngine *e, int16_t level) {
    MatcherState &matcher = e->matcher;
    matcher.prepared = false;
    // Nothing more is done for an entry that has failed already.
    if (e->failure != 0) return false;
    if (level < 1 || level > 9) {
        FailEngine(e, ERR_INCOMPLETE, "bad pack level");
        return false;
    }
    if (e->window == nullptr) {
        e->window = static_cast<uint8_t *>(AllocZeroed(WINDOW_SIZE + WINDOW_SLACK));
        if (e->window == nullptr) {
            FailEngine(e, ERR_MEMORY, "window allocation");
            return false;
        }
    }
    if (e->chainLinks == nullptr) {
        e->chainLinks = static_cast<ChainSlot *>(AllocZeroed(CHAIN_SIZE * sizeof(ChainSlot)));
        e->hashHeads = static_cast<uint16_t *>(AllocZeroed(HASH_SIZE * sizeof(uint16_t)));
        e->bucketRanks = static_cast<uint16_t *>(AllocZeroed(HASH_SIZE * sizeof(uint16_t)));
        bool allocated = e->chainLinks != nullptr && e->hashHeads != nullptr && e->bucketRanks != nullptr;
        for (int kind = 0; kind < LOOK_ALIKE_KINDS; ++kind) {
            e->lookAlikeHeads[kind] = static_cast<uint16_t *>(AllocZeroed(LOOK_ALIKE_HASH_SIZE * sizeof(uint16_t)));
            e->lookAlikeChains[kind] =
                static_cast<LookAlikeSlot *>(AllocZeroed(CHAIN_SIZE * sizeof(LookAlikeSlot)));
            allocated = allocated && e->lookAlikeHeads[kind] != nullptr && e->lookAlikeChains[kind] != nullptr;
        }
        if (!allocated) {
            ReleaseChainTables(e);
            FailEngine(e, ERR_MEMORY, "hash table allocation");
            return false;
        }
    }
    std::memset(e->hashHeads, 0, HASH_SIZE * sizeof(uint16_t));

    const LevelParameters &row = LevelTable[level];
    matcher.chainCut = row.chainCut;
    matcher.lazyMax = row.lazyMax;
    matcher.stopLength = row.stopLength;
    matcher.chainMax = row.chainMax;
    matcher.level = level;
    matcher.chains = PLAIN_CHAIN;
    for (int kind = 0; kind < LOOK_ALIKE_KINDS && level > 3; ++kind)
        if (level >= LookAlikeLevel[kind]) matcher.chains |= static_cast<uint8_t>(1 << kind);
    e->block.level = level;
    // Only the look-alike chains this entry keeps are read, so only their
    // heads need clearing.
    for (int kind = 0; kind < LOOK_ALIKE_KINDS; ++kind)
        if (matcher.chains & (1 << kind))
            std::memset(e->lookAlikeHeads[kind], 0, LOOK_ALIKE_HASH_SIZE * sizeof(uint16_t));
    matcher.origin = 0;
    matcher.lazyLength = 2;
    matcher.lazyPending = false;
    e->pendingCount = 0;
    return true;
}

}  // namespace

void PrepareMatcher(DeflateEngine *e, int16_t level, uint16_t *flags) {
    MatcherState &matcher = e->matcher;
    if (!SetUpMatcher(e, level)) return;
    if (level == 1) *flags |= 4;
    if (level == 9) *flags |= 2;

    matcher.position = 0;
    matcher.blockStart = 0;
    matcher.matchStart = 0;
    matcher.previousLength = 2;
    matcher.filledTo = 0;
    matcher.inputEnded = 0;
    uint16_t got = ReadIntoWindow(e, 0, FIRST_FILL);
    if (got == 0 || got == READ_CHUNK_FAILED) {
        matcher.lookahead = 0;
        EndInput(e);
    } else {
        matcher.lookahead = got;
        while (matcher.lookahead < MIN_LOOKAHEAD && !matcher.inputEnded) TopUpWindow(e);
    }
    matcher.hash = UpdateHash(UpdateHash(0, e->window[0]), e->window[1]);
    matcher.prepared = true;
}

void ResumeMatcher(DeflateEngine *e, int16_t level, uint64_t start) {
    MatcherState &matcher = e->matcher;
    if (level < 4 || (start & (HALF_WINDOW - 1)) != 0) {
        FailEngine(e, ERR_INCOMPLETE, "bad pack level");
        return;
    }
    if (!SetUpMatcher(e, level)) return;
    // The window as a whole entry's run has it on reaching start: past the
    // first half window, a slide has just moved start to the middle.
    matcher.origin = start >= 2 * HALF_WINDOW ? start - HALF_WINDOW : 0;
    uint32_t at = static_cast<uint32_t>(start - matcher.origin);
    matcher.position = at;
    matcher.blockStart = 0;
    matcher.matchStart = 0;
    matcher.previousLength = 2;
    matcher.filledTo = 0;
    matcher.inputEnded = 0;
    uint32_t filled = 0;
    for (uint32_t half = 0; half <= at; half += HALF_WINDOW) {
        uint16_t got = ReadIntoWindow(e, half, static_cast<uint16_t>(HALF_WINDOW));
        if (got == 0 || got == READ_CHUNK_FAILED) break;
        filled = half + got;
        if (got < HALF_WINDOW) break;
    }
    if (filled <= at) {
        matcher.lookahead = 0;
        EndInput(e);
    } else {
        matcher.lookahead = filled - at;
        while (matcher.lookahead < MIN_LOOKAHEAD && !matcher.inputEnded) TopUpWindow(e);
    }
    // The strings before start, into the chains as the whole run has them.
    uint32_t hash = UpdateHash(UpdateHash(0, e->window[0]), e->window[1]);
    for (uint32_t position = 0; position < at; ++position) {
        switch (matcher.chains) {
        case 0: InsertString<PLAIN_CHAIN>(e, hash, position); break;
        case 3: InsertString<3>(e, hash, position); break;
        default: InsertString<7>(e, hash, position); break;
        }
    }
    matcher.hash = UpdateHash(UpdateHash(0, e->window[at]), e->window[at + 1]);
    matcher.prepared = true;
}

void ParseTokens(DeflateEngine *e, TokenList *list) {
    if (!e->matcher.prepared || list->ended) return;
    switch (e->matcher.chains) {
    case 3: ParseLazy<3>(e, list); break;
    case 7: ParseLazy<7>(e, list); break;
    default: ParseLazy<PLAIN_CHAIN>(e, list); break;
    }
}

uint64_t DeflateStream(DeflateEngine *e) {
    if (!e->matcher.prepared || e->symbolBuffer == nullptr) return 0;
    e->matcher.prepared = false;
    if (e->matcher.level <= 3) return DeflateFast(e);
    // Every set of look-alike chains the level table could choose.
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

DeflateEngine *CreateEngine() {
    DeflateEngine *e = static_cast<DeflateEngine *>(AllocZeroed(sizeof(DeflateEngine)));
    if (e == nullptr) return nullptr;
    InitTrees(e);
    e->reader = ReadSourceChunk;
    return e;
}

void ReleaseEngine(DeflateEngine *e) {
    if (e == nullptr) return;
    FreeMemory(e->window);
    ReleaseChainTables(e);
    FreeMemory(e->symbolBuffer);
    FreeMemory(e);
}
