// The input ring of an entry deflated on several threads, and the reader
// through which the engines of the split read it: each engine sees the ring
// up to the end it held when the engine's work was handed out, so that no
// engine reads what the entry's thread is still writing.
#include <cstring>

#include "checks.h"
#include "deflate/split/split_internal.h"

void MirrorRing(SplitBuffer &b, uint64_t offset, uint32_t count) {
    uint64_t at = offset % b.capacity;
    if (at >= RING_MIRROR) return;
    uint64_t mirrored = RING_MIRROR - at < count ? RING_MIRROR - at : count;
    std::memcpy(b.data + b.capacity + at, b.data + at, mirrored);
}

uint32_t CrcOfRing(const SplitBuffer &b, uint64_t offset, uint64_t length, uint32_t crc) {
    PZIP_ASSERT(RingHolds(b, offset, length));
    while (length > 0) {
        uint64_t at = offset % b.capacity;
        uint64_t piece = b.capacity - at < length ? b.capacity - at : length;
        if (piece > UINT32_MAX) piece = UINT32_MAX;
        crc = UpdateCrc(crc, b.data + at, static_cast<uint32_t>(piece));
        offset += piece;
        length -= piece;
    }
    return crc;
}

uint16_t ReadSplitBuffer(EntryInput *input, uint8_t *buffer, uint16_t size) {
    SplitReader *reader = reinterpret_cast<SplitReader *>(input);
    input->chunkExtent = 0;
    // A cancel ends the input here, as it ends a read of the file.
    if (reader->cut) return 0;
    uint64_t available = reader->end > reader->next ? reader->end - reader->next : 0;
    if (available == 0 && reader->source && !reader->ended) {
        // Past the ring: the entry's own reads, with their reports, halt
        // and extent.
        EntryInput *source = reader->source;
        uint16_t got = reader->sourceReader(source, buffer, size);
        input->chunkExtent = source->chunkExtent;
        input->halt = source->halt;
        return got;
    }
    if (available == 0) {
        if (!reader->ended) reader->starved = true;
        return 0;
    }
    uint16_t count = available < size ? static_cast<uint16_t>(available) : size;
    // One piece: the mirror past the ring's end is longer than any read.
    std::memcpy(buffer, RingAt(*reader->buffer, reader->next), count);
    // Read before the entry's thread may write there again (RingKeepFrom).
    PZIP_ASSERT(RingHolds(*reader->buffer, reader->next, count));
    reader->next += count;
    input->chunkExtent = count;
    if (reader->tell && !reader->tell(reader->tellContext, reader->next)) reader->cut = true;
    return count;
}

void AttachReader(DeflateEngine *engine, SplitReader *reader, const SplitBuffer *buffer, uint64_t offset) {
    std::memset(&reader->entry, 0, sizeof reader->entry);
    reader->buffer = buffer;
    reader->next = offset;
    reader->end = buffer->end;
    reader->ended = buffer->ended;
    reader->starved = false;
    reader->cut = false;
    reader->tell = nullptr;
    reader->tellContext = nullptr;
    reader->source = nullptr;
    reader->sourceReader = nullptr;
    engine->input = &reader->entry;
    engine->reader = ReadSplitBuffer;
}
