// The blocks that hold the old archive's entries. Reading an archive of
// many entries made five or six heap buffers an entry (the record, its two
// names, its extra fields), and releasing them at the end of the run cost
// more than reading them. An old entry's record and its bytes are taken one
// after another from large blocks instead, and the entry list releases the
// blocks together. A buffer that a run gives an old entry in place of one
// held so (new extra fields, a new external name) is its own allocation, as
// every buffer of a new entry is: ReleaseEntryBuffer tells them apart.
// The blocks' pages are asked for a piece ahead of the entries that fill
// them: taken one fault at a time, the pages were a large share of reading
// the entries.
#include <cstddef>
#include <cstring>

#include "archive/archive.h"
#include "platform/memory.h"

struct EntryBlock {
    EntryBlock *next;     // the block filled before this one
    size_t size;          // bytes of room after the header
    size_t used;
    size_t prefaulted;    // bytes from the start asked for ahead
    size_t zeroFrom;      // bytes from here on were never taken: still zero
};

namespace {

// The first block holds a few hundred small entries; each next one doubles,
// up to a size that keeps the last block's unused tail small beside what the
// blocks before it hold.
constexpr size_t FIRST_BLOCK = 64 * 1024;
constexpr size_t LARGEST_BLOCK = 4 * 1024 * 1024;
constexpr size_t PIECE_ALIGNMENT = alignof(ZipEntry) > 8 ? alignof(ZipEntry) : 8;
// How far ahead of the entries the pages are asked for: one call for 16
// pages, and never more than that left unused at the end of the blocks.
constexpr size_t PREFAULT_AHEAD = 64 * 1024;

size_t RoundUp(size_t count) { return (count + PIECE_ALIGNMENT - 1) & ~(PIECE_ALIGNMENT - 1); }

uint8_t *BlockBytes(EntryBlock *block) {
    return reinterpret_cast<uint8_t *>(block) + RoundUp(sizeof(EntryBlock));
}

// count bytes at the end of the newest block, or null when memory is short;
// *zero tells whether they are all zero still (never taken before).
uint8_t *TakeSpace(size_t count, bool *zero) {
    size_t wanted = RoundUp(count);
    EntryBlock *block = runState.entryBlocks;
    if (!block || block->size - block->used < wanted) {
        size_t size = block ? block->size * 2 : FIRST_BLOCK;
        if (size > LARGEST_BLOCK) size = LARGEST_BLOCK;
        if (size < wanted) size = wanted;
        // Zeroed by the system as it gives the pages: the records taken
        // from a fresh block need no zeroing of their own.
        EntryBlock *fresh = static_cast<EntryBlock *>(AllocZeroed(RoundUp(sizeof(EntryBlock)) + size));
        if (!fresh) return nullptr;
        fresh->next = block;
        fresh->size = size;
        fresh->used = 0;
        fresh->prefaulted = 0;
        fresh->zeroFrom = 0;
        runState.entryBlocks = block = fresh;
    }
    uint8_t *space = BlockBytes(block) + block->used;
    *zero = block->used >= block->zeroFrom;
    block->used += wanted;
    if (block->used > block->zeroFrom) block->zeroFrom = block->used;
    if (block->used > block->prefaulted) {
        size_t ahead = block->size - block->used < PREFAULT_AHEAD ? block->size : block->used + PREFAULT_AHEAD;
        PrefaultMemory(BlockBytes(block) + block->prefaulted, ahead - block->prefaulted);
        block->prefaulted = ahead;
    }
    return space;
}

// Gives back the end of the newest piece: it held count bytes and now holds
// kept of them.
void ShrinkLastPiece(const uint8_t *piece, size_t count, size_t kept) {
    EntryBlock *block = runState.entryBlocks;
    if (!block || BlockBytes(block) + block->used != piece + RoundUp(count)) return;
    block->used -= RoundUp(count) - RoundUp(kept);
}

}  // namespace

ZipEntry *NewHeldEntry(uint32_t byteCount) {
    bool zero = false;
    uint8_t *space = TakeSpace(RoundUp(sizeof(ZipEntry)) + byteCount, &zero);
    if (!space) return nullptr;
    ZipEntry *entry = reinterpret_cast<ZipEntry *>(space);
    if (!zero) std::memset(entry, 0, sizeof *entry);
    entry->heldRecord = 1;
    entry->heldBytes = space + RoundUp(sizeof(ZipEntry));
    entry->heldLength = byteCount;
    return entry;
}

uint8_t *HoldCentralBytes(ZipEntry *entry, uint32_t count) {
    bool zero = false;
    uint8_t *space = TakeSpace(count, &zero);
    if (!space) return nullptr;
    entry->heldCentral = space;
    entry->heldCentralLength = count;
    return space;
}

void ShrinkCentralBytes(ZipEntry *entry, uint32_t kept) {
    if (!entry->heldCentral || kept >= entry->heldCentralLength) return;
    ShrinkLastPiece(entry->heldCentral, entry->heldCentralLength, kept);
    entry->heldCentralLength = kept;
    if (kept == 0) entry->heldCentral = nullptr;
}

void ReleaseEntryBuffer(const ZipEntry *entry, void *bytes) {
    if (!HeldByEntry(entry, bytes)) FreeMemory(bytes);
}

void ReleaseEntryBlocks() {
    while (EntryBlock *block = runState.entryBlocks) {
        runState.entryBlocks = block->next;
        FreeMemory(block);
    }
}
