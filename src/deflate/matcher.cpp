// The deflate matcher: a 64 KB window of input, hash chains over its
// three-byte strings, and the two ways of turning input into literals and
// matches, a greedy loop for levels 1 to 3 and a lazy one for 4 to 9. The
// upper levels also keep chains of strings alike in their first 4, 8 or 16
// bytes, which find the same matches as the three-byte chains in fewer steps.
#include <cstring>

#include "deflate/deflate.h"
#include "deflate/engine_internal.h"
#include "platform/memory.h"

MatcherState matcher;
uint8_t *Window = nullptr;
uint16_t *HashHeads = nullptr;
uint16_t *ChainLinks = nullptr;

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
// per kind, heads per hash of those bytes, and per position its link and its
// rank within its three-byte hash, counted per hash (differences wrap like
// the positions). Link and rank sit side by side, as a walk needs both of
// the same position.
struct LookAlikeSlot {
    uint16_t link;
    uint16_t rank;
};
constexpr int LOOK_ALIKE_KINDS = 3;
constexpr uint32_t LookAlikeWidth[LOOK_ALIKE_KINDS] = {4, 8, 16};
uint16_t *LookAlikeHeads[LOOK_ALIKE_KINDS];
LookAlikeSlot *LookAlikeChains[LOOK_ALIKE_KINDS];
uint16_t *BucketRanks = nullptr;

inline uint16_t Load16(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline uint64_t Load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Five bits a byte: after three bytes, the byte before them has left the 14
// bits, so a hash depends on exactly the three bytes of its string.
inline uint32_t UpdateHash(uint32_t hash, uint32_t byte) { return ((hash << 5) ^ byte) & HASH_MASK; }

inline uint32_t Load32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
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
inline void InsertLookAlike(uint32_t position, uint32_t slot, uint16_t rank) {
    if (chains & (1 << kind)) {
        uint32_t h = LookAlikeHash<kind>(Window + position);
        uint16_t *heads = LookAlikeHeads[kind];
        LookAlikeChains[kind][slot] = LookAlikeSlot{heads[h], rank};
        heads[h] = static_cast<uint16_t>(position);
    }
}

// Enters the string at position into the chains; returns the previous head
// of its hash, where a search at position starts. With look-alike chains,
// also into those, numbered within its hash.
template <int chains>
inline uint32_t InsertString(uint32_t &hash, uint32_t position) {
    hash = UpdateHash(hash, Window[position + 2]);
    uint32_t head = HashHeads[hash];
    uint32_t slot = position & CHAIN_MASK;
    ChainLinks[slot] = static_cast<uint16_t>(head);
    HashHeads[hash] = static_cast<uint16_t>(position);
    if (chains != PLAIN_CHAIN) {
        uint16_t rank = ++BucketRanks[hash];
        InsertLookAlike<chains, 0>(position, slot, rank);
        InsertLookAlike<chains, 1>(position, slot, rank);
        InsertLookAlike<chains, 2>(position, slot, rank);
    }
    return head;
}

// The last strings inside a match may reach up to 16 bytes past it, beyond
// the bytes read so far; a look-alike hashed over bytes that the next read
// replaces would sit in the wrong chain, where a walk misses it. Those
// strings are entered into the look-alike chains only at the next search;
// until then only their three-byte links are made and their ranks kept.
constexpr uint32_t LOOK_ALIKE_REACH = 16;
uint32_t pendingFrom;                   // the first string not yet entered
uint32_t pendingCount;
uint16_t pendingRanks[MAX_MATCH];

template <int chains>
inline void InsertStringDeferred(uint32_t &hash, uint32_t position) {
    hash = UpdateHash(hash, Window[position + 2]);
    uint32_t slot = position & CHAIN_MASK;
    ChainLinks[slot] = HashHeads[hash];
    HashHeads[hash] = static_cast<uint16_t>(position);
    if (chains != PLAIN_CHAIN) {
        if (pendingCount == 0) pendingFrom = position;
        pendingRanks[pendingCount++] = ++BucketRanks[hash];
    }
}

// Enters the waiting strings into the look-alike chains, in order, once the
// bytes they cover are all in the window.
template <int chains>
inline void EnterPendingLookAlikes() {
    if (chains == PLAIN_CHAIN) return;
    for (uint32_t n = 0; n < pendingCount; ++n) {
        uint32_t position = pendingFrom + n;
        uint32_t slot = position & CHAIN_MASK;
        InsertLookAlike<chains, 0>(position, slot, pendingRanks[n]);
        InsertLookAlike<chains, 1>(position, slot, pendingRanks[n]);
        InsertLookAlike<chains, 2>(position, slot, pendingRanks[n]);
    }
    pendingCount = 0;
}

// Reads on until the lookahead is enough for a search or the input has
// ended. The loops keep position and lookahead in locals; they are handed to
// the window's top-up and taken back, since a slide moves them.
inline void KeepLookahead(uint32_t &position, uint32_t &lookahead) {
    if (lookahead >= MIN_LOOKAHEAD || matcher.inputEnded) return;
    matcher.position = position;
    matcher.lookahead = lookahead;
    do TopUpWindow();
    while (matcher.lookahead < MIN_LOOKAHEAD && !matcher.inputEnded);
    position = matcher.position;
    lookahead = matcher.lookahead;
}

// Starts fetching what the search at the next position will first read:
// its chain's head string in the window and that string's link. Only a
// hint; it changes nothing the search finds.
inline void PrefetchNextSearch(uint32_t hash, uint32_t position) {
    uint32_t head = HashHeads[UpdateHash(hash, Window[position + 3])];
    __builtin_prefetch(Window + head);
    __builtin_prefetch(ChainLinks + (head & CHAIN_MASK));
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

// The longest match for the string at position among the chain from
// chainStart, longer than shortest, along the three-byte chain alone; sets
// matcher.matchStart when it finds one. Ties keep the earlier candidate,
// which is the nearer one.
//
// A candidate can only win when its first best + 1 bytes all match, so the
// quick test may reject on any of them: it compares the eight bytes that end
// at offset best (fewer when best is small) and the first two.
inline uint32_t FindLongestMatchPlain(uint32_t candidate, uint32_t position, uint32_t shortest) {
    uint32_t budget = matcher.chainMax;
    uint32_t best = shortest;
    uint32_t lowerBound = position > MAX_DISTANCE ? position - MAX_DISTANCE : 0;
    if (shortest >= matcher.chainCut) budget >>= 2;
    const uint32_t stopLength = matcher.stopLength;
    const uint8_t *scan = Window + position;
    const uint16_t scanStart = Load16(scan);
    uint32_t endOffset;
    uint64_t endMask, scanEnd;
    auto aimAt = [&](uint32_t length) {
        endOffset = length >= 7 ? length - 7 : 0;
        endMask = length >= 7 ? ~0ull : (1ull << (8 * (length + 1))) - 1;
        scanEnd = Load64(scan + endOffset) & endMask;
    };
    aimAt(best);
    const uint16_t *links = ChainLinks;
    for (;;) {
        // The next link is read first: the walk waits on it, and a
        // mispredicted test of this candidate must not delay it.
        const uint32_t next = links[candidate & CHAIN_MASK];
        const uint8_t *match = Window + candidate;
        if ((Load64(match + endOffset) & endMask) == scanEnd && Load16(match) == scanStart) {
            uint32_t length = CountEqualBytes(scan, match);
            if (length > best) {
                matcher.matchStart = candidate;
                best = length;
                if (length >= stopLength) break;
                aimAt(best);
            }
        }
        candidate = next;
        if (candidate <= lowerBound || --budget == 0) break;
    }
    return best;
}

// One search for the longest match, as it walks the chains.
struct MatchSearch {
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
    matcher.matchStart = candidate;
    best = length;
    if (length >= stopLength) return false;
    AimAt(best);
    // A candidate sharing the first bytes has the string's look-alike chain
    // of that width from there on.
    int wider = WidestKindFor<chains>(best, kind);
    if (wider >= 0) {
        kind = wider;
        // The candidate itself has been visited; the walk goes on past it.
        candidate = LookAlikeChains[kind][candidate & CHAIN_MASK].link;
    }
    return true;
}

// Follows the look-alike chain of one kind until the search ends (false) or
// moves on to a wider kind (true).
template <int chains, int kind>
inline bool FollowLookAlikes(MatchSearch &search) {
    const LookAlikeSlot *chain = LookAlikeChains[kind];
    const uint8_t *scan = search.scan;
    const uint16_t scanRank = chain[search.position & CHAIN_MASK].rank;
    while (search.candidate > search.bound) {
        const uint8_t *match = Window + search.candidate;
        const LookAlikeSlot next = chain[search.candidate & CHAIN_MASK];
        if (LookAlikesEqual<kind>(match, scan)) {
            // Its place in the three-byte chain, counted from 1 at the head.
            uint32_t index = static_cast<uint16_t>(scanRank - next.rank);
            if (index > search.steps) return false;
            if (search.PassesQuickTest(match)) {
                uint32_t length = CountEqualBytes(scan, match);
                if (length > search.best) {
                    if (!search.TakeBetter<chains>(length)) return false;
                    if (search.kind != kind) return true;
                }
            }
        }
        search.candidate = next.link;
    }
    return false;
}

// The longest match for the string at position among the chain from
// chainStart, longer than shortest; sets matcher.matchStart when it finds one.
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
inline uint32_t FindLongestMatch(uint32_t candidate, uint32_t position, uint32_t shortest) {
    if constexpr (chains == PLAIN_CHAIN) return FindLongestMatchPlain(candidate, position, shortest);
    MatchSearch search;
    search.scan = Window + position;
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
        search.candidate = LookAlikeChains[start][position & CHAIN_MASK].link;
    } else {
        const uint8_t *scan = search.scan;
        const uint16_t scanStart = Load16(scan);
        const uint16_t *links = ChainLinks;
        uint32_t budget = search.steps;
        for (;;) {
            const uint8_t *match = Window + search.candidate;
            if (search.PassesQuickTest(match) && Load16(match) == scanStart) {
                uint32_t length = CountEqualBytes(scan, match);
                if (length > search.best) {
                    if (!search.TakeBetter<chains>(length)) return search.best;
                    if (search.kind >= 0) break;
                }
            }
            search.candidate = links[search.candidate & CHAIN_MASK];
            if (search.candidate <= search.lowerBound || --budget == 0) return search.best;
        }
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
void SealWindowEnd() {
    uint32_t end = matcher.filledTo;
    if (end < WINDOW_SIZE) {
        uint32_t stop = end + MAX_MATCH + 8 < WINDOW_SIZE ? end + MAX_MATCH + 8 : WINDOW_SIZE;
        std::memset(Window + end, 0, stop - end);
    }
    std::memcpy(Window + WINDOW_SIZE, Window, WINDOW_SLACK);
}

void SlideWindow() {
    std::memcpy(Window, Window + HALF_WINDOW, HALF_WINDOW);
    matcher.matchStart -= HALF_WINDOW;
    matcher.position -= HALF_WINDOW;
    matcher.blockStart -= static_cast<int32_t>(HALF_WINDOW);
    pendingFrom -= HALF_WINDOW;
    for (uint32_t n = 0; n < HASH_SIZE; ++n) {
        uint16_t v = HashHeads[n];
        HashHeads[n] = static_cast<uint16_t>(v >= HALF_WINDOW ? v - HALF_WINDOW : 0);
    }
    for (uint32_t n = 0; n < CHAIN_SIZE; ++n) {
        uint16_t v = ChainLinks[n];
        ChainLinks[n] = static_cast<uint16_t>(v >= HALF_WINDOW ? v - HALF_WINDOW : 0);
    }
    // Only the look-alike chains this entry keeps; the others are not read.
    for (int kind = 0; kind < LOOK_ALIKE_KINDS; ++kind) {
        if ((matcher.chains & (1 << kind)) == 0) continue;
        uint16_t *table = LookAlikeHeads[kind];
        for (uint32_t n = 0; n < LOOK_ALIKE_HASH_SIZE; ++n) {
            uint16_t v = table[n];
            table[n] = static_cast<uint16_t>(v >= HALF_WINDOW ? v - HALF_WINDOW : 0);
        }
        LookAlikeSlot *chain = LookAlikeChains[kind];
        for (uint32_t n = 0; n < CHAIN_SIZE; ++n) {
            uint16_t v = chain[n].link;
            chain[n].link = static_cast<uint16_t>(v >= HALF_WINDOW ? v - HALF_WINDOW : 0);
        }
    }
}

// Keeps account of the window bytes this entry has written.
void NoteWritten(uint32_t at, uint16_t got) {
    uint32_t written = chunkExtent;
    if (got != READ_CHUNK_FAILED && got > written) written = got;
    if (at + written > matcher.filledTo) matcher.filledTo = at + written;
}

void EndInput() {
    matcher.inputEnded = 1;
    SealWindowEnd();
}

// Ends the current block at position and starts the next one there.
uint32_t FlushBlock(uint32_t position, bool lastBlock) {
    int32_t start = matcher.blockStart;
    const uint8_t *data = start >= 0 ? Window + start : nullptr;
    uint32_t size = EmitBlock(data, static_cast<uint32_t>(static_cast<int32_t>(position) - start), lastBlock);
    matcher.blockStart = static_cast<int32_t>(position);
    return size;
}

inline uint32_t BlockInput(uint32_t position) {
    return static_cast<uint32_t>(static_cast<int32_t>(position) - matcher.blockStart);
}

// Greedy matching, levels 1 to 3: every match found is taken; short ones
// have their strings entered into the chains, long ones are skipped over.
uint32_t DeflateFast() {
    uint32_t position = matcher.position;
    uint32_t lookahead = matcher.lookahead;
    uint32_t hash = matcher.hash;
    uint32_t matchLength = 0;
    const uint32_t insertLimit = matcher.lazyMax;

    while (lookahead != 0) {
        if (runState.runError != 0) break;
        uint32_t head = InsertString<PLAIN_CHAIN>(hash, position);
        if (head != 0 && position - head <= MAX_DISTANCE) {
            matchLength = FindLongestMatch<PLAIN_CHAIN>(head, position, 2);
            if (matchLength > lookahead) matchLength = lookahead;
        }
        uint16_t flush;
        if (matchLength >= MIN_MATCH) {
            flush = RecordSymbolAt(position - matcher.matchStart, matchLength - MIN_MATCH, BlockInput(position));
            lookahead -= matchLength;
            if (matchLength <= insertLimit) {
                --matchLength;
                do {
                    ++position;
                    InsertString<PLAIN_CHAIN>(hash, position);
                } while (--matchLength != 0);
                ++position;
            } else {
                position += matchLength;
                matchLength = 0;
                hash = UpdateHash(Window[position], Window[position + 1]);
            }
        } else {
            flush = RecordSymbolAt(0, Window[position], BlockInput(position));
            --lookahead;
            ++position;
        }
        if (flush) FlushBlock(position, false);
        KeepLookahead(position, lookahead);
    }
    matcher.position = position;
    matcher.lookahead = lookahead;
    matcher.hash = hash;
    return FlushBlock(position, true);
}

// Lazy matching, levels 4 to 9: a match is taken only when the next
// position does not start a longer one.
template <int chains>
uint32_t DeflateLazy() {
    uint32_t position = matcher.position;
    uint32_t lookahead = matcher.lookahead;
    uint32_t hash = matcher.hash;
    uint32_t matchLength = 2;
    bool matchAvailable = false;
    const uint32_t lazyMax = matcher.lazyMax;

    pendingCount = 0;

    while (lookahead != 0) {
        if (runState.runError != 0) break;
        EnterPendingLookAlikes<chains>();
        uint32_t head = InsertString<chains>(hash, position);
        PrefetchNextSearch(hash, position);
        uint32_t previousLength = matchLength;
        uint32_t previousMatch = matcher.matchStart;
        matchLength = 2;
        if (head != 0 && previousLength < lazyMax && position - head <= MAX_DISTANCE) {
            matchLength = FindLongestMatch<chains>(head, position, previousLength);
            if (matchLength > lookahead) matchLength = lookahead;
            if (matchLength == MIN_MATCH && position - matcher.matchStart > FAR_SHORT_MATCH) matchLength = 2;
        }
        if (previousLength >= MIN_MATCH && matchLength <= previousLength) {
            uint16_t flush = RecordSymbolAt(position - 1 - previousMatch, previousLength - MIN_MATCH,
                                            BlockInput(position));
            // Strings whose look-alike bytes are all read go in at once.
            const uint32_t readEnd = position + lookahead;
            lookahead -= previousLength - 1;
            previousLength -= 2;
            do {
                ++position;
                if (position + LOOK_ALIKE_REACH <= readEnd)
                    InsertString<chains>(hash, position);
                else
                    InsertStringDeferred<chains>(hash, position);
            } while (--previousLength != 0);
            matchAvailable = false;
            matchLength = 2;
            ++position;
            if (flush) FlushBlock(position, false);
        } else if (matchAvailable) {
            if (RecordSymbolAt(0, Window[position - 1], BlockInput(position))) FlushBlock(position, false);
            ++position;
            --lookahead;
        } else {
            matchAvailable = true;
            ++position;
            --lookahead;
        }
        KeepLookahead(position, lookahead);
    }
    if (matchAvailable) RecordSymbolAt(0, Window[position - 1], BlockInput(position));
    matcher.position = position;
    matcher.lookahead = lookahead;
    matcher.hash = hash;
    return FlushBlock(position, true);
}

void ReleaseChainTables() {
    uint16_t **tables[] = {&HashHeads, &ChainLinks, &BucketRanks};
    for (uint16_t **table : tables) {
        FreeMemory(*table);
        *table = nullptr;
    }
    for (int kind = 0; kind < LOOK_ALIKE_KINDS; ++kind) {
        FreeMemory(LookAlikeHeads[kind]);
        FreeMemory(LookAlikeChains[kind]);
        LookAlikeHeads[kind] = nullptr;
        LookAlikeChains[kind] = nullptr;
    }
}

}  // namespace

void TopUpWindow() {
    uint32_t more = (WINDOW_SIZE - matcher.lookahead - matcher.position) & 0xFFFF;
    if (more == 0xFFFF) {
        // A request of 0xFFFF bytes could not be told from a failed read.
        more = 0xFFFE;
    } else if (matcher.position >= SLIDE_THRESHOLD) {
        SlideWindow();
        more += HALF_WINDOW;
    }
    if (matcher.inputEnded) return;
    uint32_t at = matcher.position + matcher.lookahead;
    chunkExtent = 0;
    uint16_t got = InputReader(Window + at, static_cast<uint16_t>(more));
    NoteWritten(at, got);
    if (got == 0 || got == READ_CHUNK_FAILED) {
        // A failed read ends the input like its end: the entry keeps what
        // was read before.
        EndInput();
        return;
    }
    matcher.lookahead += got;
}

uint16_t SearchChain(uint32_t chainStart) {
    return static_cast<uint16_t>(FindLongestMatch<PLAIN_CHAIN>(chainStart, matcher.position, matcher.previousLength));
}

void PrepareMatcher(int16_t level, uint16_t *flags) {
    matcher.prepared = false;
    if (level < 1 || level > 9) {
        FailIncomplete("bad pack level");
        return;
    }
    if (Window == nullptr) {
        Window = static_cast<uint8_t *>(AllocZeroed(WINDOW_SIZE + WINDOW_SLACK));
        if (Window == nullptr) {
            FailRun(ERR_MEMORY, "window allocation");
            return;
        }
    }
    if (ChainLinks == nullptr) {
        ChainLinks = static_cast<uint16_t *>(AllocZeroed(CHAIN_SIZE * sizeof(uint16_t)));
        HashHeads = static_cast<uint16_t *>(AllocZeroed(HASH_SIZE * sizeof(uint16_t)));
        BucketRanks = static_cast<uint16_t *>(AllocZeroed(HASH_SIZE * sizeof(uint16_t)));
        bool allocated = ChainLinks != nullptr && HashHeads != nullptr && BucketRanks != nullptr;
        for (int kind = 0; kind < LOOK_ALIKE_KINDS; ++kind) {
            LookAlikeHeads[kind] = static_cast<uint16_t *>(AllocZeroed(LOOK_ALIKE_HASH_SIZE * sizeof(uint16_t)));
            LookAlikeChains[kind] =
                static_cast<LookAlikeSlot *>(AllocZeroed(CHAIN_SIZE * sizeof(LookAlikeSlot)));
            allocated = allocated && LookAlikeHeads[kind] != nullptr && LookAlikeChains[kind] != nullptr;
        }
        if (!allocated) {
            ReleaseChainTables();
            FailRun(ERR_MEMORY, "hash table allocation");
            return;
        }
    }
    std::memset(HashHeads, 0, HASH_SIZE * sizeof(uint16_t));

    const LevelParameters &row = LevelTable[level];
    matcher.chainCut = row.chainCut;
    matcher.lazyMax = row.lazyMax;
    matcher.stopLength = row.stopLength;
    matcher.chainMax = row.chainMax;
    matcher.level = level;
    matcher.chains = PLAIN_CHAIN;
    for (int kind = 0; kind < LOOK_ALIKE_KINDS && level > 3; ++kind)
        if (level >= LookAlikeLevel[kind]) matcher.chains |= static_cast<uint8_t>(1 << kind);
    blockState.level = level;
    // Only the look-alike chains this entry keeps are read, so only their
    // heads need clearing.
    for (int kind = 0; kind < LOOK_ALIKE_KINDS; ++kind)
        if (matcher.chains & (1 << kind)) std::memset(LookAlikeHeads[kind], 0, LOOK_ALIKE_HASH_SIZE * sizeof(uint16_t));
    if (level == 1) *flags |= 4;
    if (level == 9) *flags |= 2;

    matcher.position = 0;
    matcher.blockStart = 0;
    matcher.matchStart = 0;
    matcher.previousLength = 2;
    matcher.filledTo = 0;
    matcher.inputEnded = 0;
    chunkExtent = 0;
    uint16_t got = InputReader(Window, FIRST_FILL);
    NoteWritten(0, got);
    if (got == 0 || got == READ_CHUNK_FAILED) {
        matcher.lookahead = 0;
        EndInput();
    } else {
        matcher.lookahead = got;
        while (matcher.lookahead < MIN_LOOKAHEAD && !matcher.inputEnded) TopUpWindow();
    }
    matcher.hash = UpdateHash(UpdateHash(0, Window[0]), Window[1]);
    matcher.prepared = true;
}

uint32_t DeflateStream() {
    if (!matcher.prepared || LiteralBuffer == nullptr || DistanceBuffer == nullptr) return 0;
    matcher.prepared = false;
    if (matcher.level <= 3) return DeflateFast();
    // Every set of look-alike chains the level table could choose.
    switch (matcher.chains) {
    case 1: return DeflateLazy<1>();
    case 2: return DeflateLazy<2>();
    case 3: return DeflateLazy<3>();
    case 4: return DeflateLazy<4>();
    case 5: return DeflateLazy<5>();
    case 6: return DeflateLazy<6>();
    case 7: return DeflateLazy<7>();
    default: return DeflateLazy<PLAIN_CHAIN>();
    }
}

void ReleaseMatcherBuffers() {
    FreeMemory(Window);
    Window = nullptr;
    ReleaseChainTables();
    matcher.prepared = false;
}
