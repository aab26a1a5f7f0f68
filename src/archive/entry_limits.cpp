// What an archive's numbers can be: a record or an entry's data must lie
// within the file, an offset must be where the record is, and an entry's
// sizes must be possible for its method.
// The reader asks before it moves or copies anything, in unsigned
// arithmetic that cannot wrap, so that no value an archive states can send
// it back over what it has read or past the end of the file.
#include "archive/read_context.h"

namespace {

// No file is 2^63 bytes long; larger values are damage or a lie, and turn
// negative in the signed offsets of every reader.
constexpr uint64_t LARGEST_SIZE = (1ull << 63) - 1;
// Deflate gives at most 258 bytes for the 2 bits of a shortest match code,
// 1032 bytes a byte; with a margin for the smallest streams.
constexpr uint64_t DEFLATE_MOST_RATIO = 1032;
constexpr uint64_t DEFLATE_MARGIN = 1032;
constexpr uint16_t METHOD_STORED = 0;
constexpr uint16_t METHOD_DEFLATED = 8;
constexpr uint16_t ENCRYPTED_FLAG = 0x0001;

}  // namespace

bool FitsWithin(uint64_t at, uint64_t length, uint64_t fileLength) {
    return at <= fileLength && length <= fileLength - at;
}

bool OffsetIsAt(ReadContext *context, uint64_t stated, uint64_t actual) {
    if (!context->baseKnown) {
        uint64_t preamble = runState.preambleLength;
        if (preamble != 0 && stated != actual && actual >= preamble && stated == actual - preamble)
            context->offsetBase = preamble;
        context->baseKnown = true;
    }
    return actual >= context->offsetBase && stated == actual - context->offsetBase;
}

bool SizesCanBeTrue(const ZipEntry *entry) {
    uint64_t compressed = entry->compressedSize;
    uint64_t uncompressed = entry->uncompressedSize;
    if (compressed > LARGEST_SIZE || uncompressed > LARGEST_SIZE) return false;
    bool encrypted = (entry->localFlags & ENCRYPTED_FLAG) != 0;
    if (entry->method == METHOD_STORED) {
        // Stored data is the file itself; encryption only adds a header.
        return encrypted ? uncompressed <= compressed : uncompressed == compressed;
    }
    if (entry->method == METHOD_DEFLATED && !encrypted)
        return uncompressed / DEFLATE_MOST_RATIO <= compressed + DEFLATE_MARGIN;
    return true;
}
