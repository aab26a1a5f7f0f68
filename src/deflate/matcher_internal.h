// What the matcher's files share: the window's and chains' constants, the
// loads of window bytes as words, the hashes, the sets of look-alike chains,
// and the window routines the parse loops call (matcher_window.cpp). Only
// the matcher's own files include this.
#ifndef PZIP_DEFLATE_MATCHER_INTERNAL_H
#define PZIP_DEFLATE_MATCHER_INTERNAL_H

#include <bit>
#include <cstring>

#include "deflate/engine_internal.h"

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
// to repay the upkeep (measured on the benchmark corpus). The three-byte
// walk visits its candidates quickly enough that only level 9's long walks
// gain by the 4- and 8-byte chains; the 16-byte chain costs more to keep up
// than it saves at any level, so no level keeps it (LOOK_ALIKE_NEVER) and
// its tables are not made.
constexpr int16_t LOOK_ALIKE_NEVER = 10;
constexpr int16_t LookAlikeLevel[LOOK_ALIKE_KINDS] = {9, 9, LOOK_ALIKE_NEVER};

// Reads on until the lookahead is enough for a search or the input has
// ended. The loops keep position and lookahead in locals; they are handed to
// the window's top-up and taken back, since a slide moves them.
// A top-up of the window at a loop top: the bytes it asks for and whether
// the window slides first, from where the parse stands in the window and
// the bytes read ahead of it. TopUpWindow reads by it, and the block ends of
// an entry deflated on several threads follow the window of a run on one
// thread by it (split_block_ends.cpp).
struct TopUpPlan {
    uint32_t more;
    bool slide;
};
inline TopUpPlan PlanTopUp(uint32_t position, uint32_t lookahead) {
    uint32_t more = (WINDOW_SIZE - lookahead - position) & 0xFFFF;
    // A request of 0xFFFF bytes could not be told from a failed read.
    if (more == 0xFFFF) return TopUpPlan{0xFFFE, false};
    if (position >= SLIDE_THRESHOLD) return TopUpPlan{more + HALF_WINDOW, true};
    return TopUpPlan{more, false};
}
// Whether the bytes read ahead of a loop top are too few for a search.
inline bool LookaheadShort(uint32_t lookahead) { return lookahead < MIN_LOOKAHEAD; }

inline void KeepLookahead(DeflateEngine *e, uint32_t &position, uint32_t &lookahead) {
    MatcherState &matcher = e->matcher;
    if (!LookaheadShort(lookahead) || matcher.inputEnded) return;
    matcher.position = position;
    matcher.lookahead = lookahead;
    do TopUpWindow(e);
    while (LookaheadShort(matcher.lookahead) && !matcher.inputEnded);
    position = matcher.position;
    lookahead = matcher.lookahead;
}

// ---- The window (matcher_window.cpp) ---------------------------------------

// Moves the upper half of the window down, with every head and link.
void SlideWindow(DeflateEngine *e);
// Marks the input ended and makes the bytes past its end the same for every
// entry.
void EndInput(DeflateEngine *e);
// One chunk of input into the window at at; a progress hook that stops the
// entry fails it.
uint16_t ReadIntoWindow(DeflateEngine *e, uint32_t at, uint16_t size);
// Ends the current block at position and starts the next one there.
uint64_t FlushBlock(DeflateEngine *e, uint32_t position, bool lastBlock);

// The input bytes of the current block before position.
inline uint32_t BlockInput(const DeflateEngine *e, uint32_t position) {
    return static_cast<uint32_t>(static_cast<int32_t>(position) - e->matcher.blockStart);
}

// ---- The parse loops --------------------------------------------------------

// Levels 1 to 3, the greedy loop (matcher_greedy.cpp); returns the entry's
// compressed size.
uint64_t DeflateFast(DeflateEngine *e);
// The greedy loop over a stretch of input into list (see ParseTokens).
void ParseGreedyTokens(DeflateEngine *e, TokenList *list);
// Levels 4 to 9, the lazy loop with the matcher's look-alike chains
// (matcher_lazy.cpp); returns the entry's compressed size.
uint64_t DeflateLazyStream(DeflateEngine *e);

#endif
