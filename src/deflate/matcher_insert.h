// Entering strings into the chains: the three-byte chain of four links a
// slot, and at the upper levels the look-alike chains of the first 4, 8 or
// 16 bytes with each string's rank within its three-byte hash.
#ifndef PZIP_DEFLATE_MATCHER_INSERT_H
#define PZIP_DEFLATE_MATCHER_INSERT_H

#include "deflate/matcher_internal.h"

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

// Where no walk visits more than four candidates (level 1), the chain table
// holds instead, per hash, its four latest strings, nearest in the low 16
// bits: the string at the head and the next three of its chain, which is all
// a walk would read. An insertion is then one load and one store, with no
// load that waits on another, and a slide moves one table of HASH_SIZE slots
// instead of the heads and CHAIN_SIZE slots.
inline ChainSlot *LatestOfHashes(DeflateEngine *e) { return e->chainLinks; }

// Enters the string at position among the latest of its hash; returns the
// four before it.
inline ChainSlot InsertLatest(DeflateEngine *e, uint32_t &hash, uint32_t position) {
    hash = UpdateHash(hash, e->window[position + 2]);
    ChainSlot *latest = LatestOfHashes(e);
    ChainSlot before = latest[hash];
    latest[hash] = (before << 16) | position;
    return before;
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

#endif
