// The deflate matcher: a 64 KB window of input, hash chains over its
// three-byte strings, and the two ways of turning input into literals and
// matches, a greedy loop for levels 1 to 3 and a lazy one for 4 to 9. The
// matcher can also keep chains of strings alike in their first 4, 8 or 16
// bytes, which find the same matches as the three-byte chains in fewer
// steps; which levels keep which is in LookAlikeLevel.
//
// This file holds the level table and the matcher's set-up for an entry or a
// stretch of one, and the engine's making and release; the window, the
// chains, the searches and the two parse loops have files of their own
// (matcher_*.cpp and matcher_*.h).
#include <cstring>

#include "deflate/deflate.h"
#include "deflate/matcher_insert.h"
#include "deflate/matcher_walk.h"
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
            if (LookAlikeLevel[kind] == LOOK_ALIKE_NEVER) continue;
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
    const LevelParameters &row = LevelTable[level];
    // The greedy levels whose walks see no more than a hash's four latest
    // strings keep just those.
    matcher.latestFour = level <= 3 && row.chainMax <= 4;
    if (matcher.latestFour)
        std::memset(LatestOfHashes(e), 0, HASH_SIZE * sizeof(ChainSlot));
    else
        std::memset(e->hashHeads, 0, HASH_SIZE * sizeof(uint16_t));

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

// The strings before at into the chains, with the given look-alike chains.
template <int chains>
void EnterStringsBefore(DeflateEngine *e, uint32_t at) {
    uint32_t hash = UpdateHash(UpdateHash(0, e->window[0]), e->window[1]);
    for (uint32_t position = 0; position < at; ++position) InsertString<chains>(e, hash, position);
}
// For every set of look-alike chains, indexed by its bits.
using EnterStringsFunction = void (*)(DeflateEngine *e, uint32_t at);
constexpr EnterStringsFunction EnterStringsFor[1 << LOOK_ALIKE_KINDS] = {
    EnterStringsBefore<0>, EnterStringsBefore<1>, EnterStringsBefore<2>, EnterStringsBefore<3>,
    EnterStringsBefore<4>, EnterStringsBefore<5>, EnterStringsBefore<6>, EnterStringsBefore<7>,
};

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
        while (LookaheadShort(matcher.lookahead) && !matcher.inputEnded) TopUpWindow(e);
    }
    matcher.hash = UpdateHash(UpdateHash(0, e->window[0]), e->window[1]);
    matcher.prepared = true;
}

void ResumeMatcher(DeflateEngine *e, int16_t level, uint64_t start) {
    MatcherState &matcher = e->matcher;
    if ((start & (HALF_WINDOW - 1)) != 0) {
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
        while (LookaheadShort(matcher.lookahead) && !matcher.inputEnded) TopUpWindow(e);
    }
    // The strings before start, into the chains as the whole run has them
    // (at levels 1 to 3, every one: a guess, as the run skips the strings
    // inside its long matches; the split's joins make up for it).
    if (matcher.latestFour) {
        uint32_t hash = UpdateHash(UpdateHash(0, e->window[0]), e->window[1]);
        for (uint32_t position = 0; position < at; ++position) InsertLatest(e, hash, position);
    } else {
        EnterStringsFor[matcher.chains](e, at);
    }
    matcher.hash = UpdateHash(UpdateHash(0, e->window[at]), e->window[at + 1]);
    matcher.prepared = true;
}

uint64_t DeflateStream(DeflateEngine *e) {
    if (!e->matcher.prepared || e->symbolBuffer == nullptr) return 0;
    e->matcher.prepared = false;
    if (e->matcher.level <= 3) return DeflateFast(e);
    return DeflateLazyStream(e);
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
