// The symbols of an entry deflated on several threads, where they lie: in
// the token stores the parses fill (each with a mark of running counts every
// 64 tokens), and the final stream, stretches of those stores one after
// another, as the joins of the parses take them. The block ends need only
// the counts between two symbols and the token at an input offset, which
// the marks give after a short sum: no pass over every symbol.
#include "deflate/split/split_internal.h"

namespace {

void CountToken(TokenCounts &counts, uint32_t word) {
    if (word >= MATCH_SYMBOL) {
        counts.matches++;
        counts.bits += MatchBits(word);
    }
    counts.at += SymbolLength(word);
}

TokenCounts Difference(const TokenCounts &later, const TokenCounts &earlier) {
    return TokenCounts{later.matches - earlier.matches, later.bits - earlier.bits, later.at - earlier.at};
}

TokenCounts Sum(const TokenCounts &a, const TokenCounts &b) {
    return TokenCounts{a.matches + b.matches, a.bits + b.bits, a.at + b.at};
}

// The stretch holding symbol number n (which the stream must hold).
const StreamPiece &PieceOf(const TokenStream &s, uint64_t n) {
    uint32_t k = s.count - 1;
    while (k > 0 && s.pieces[(s.head + k) % MOST_PIECES].first > n) --k;
    return s.pieces[(s.head + k) % MOST_PIECES];
}

}  // namespace

void ResetStore(TokenStore *store, uint64_t at) {
    store->list.count = 0;
    store->list.ended = false;
    store->marked = 0;
    store->running = TokenCounts{0, 0, at};
    store->marks[0] = store->running;
}

void MarkTokens(TokenStore *store) {
    TokenCounts run = store->running;
    const uint32_t *words = store->list.words;
    const uint32_t count = store->list.count;
    uint32_t n = store->marked;
    // A mark's stretch at a time, without a branch on the kind of token:
    // literals and matches come in no order a predictor could follow.
    while (n < count) {
        if (n % MARK_STEP == 0) store->marks[n / MARK_STEP] = run;
        uint32_t end = (n / MARK_STEP + 1) * MARK_STEP;
        if (end > count) end = count;
        uint32_t matches = 0, bits = 0, length = 0;
        for (; n < end; ++n) {
            // A match's low half is MATCH_SYMBOL plus its length less 3
            // (below 512), a literal's its byte: bit 8 tells them apart.
            uint32_t word = words[n];
            uint32_t match = (word >> 8) & 1u;
            uint32_t all = 0u - match;
            matches += match;
            bits += MatchBits(word) & all;
            length += 1u + (((word & 0xFF) + MIN_MATCH - 1) & all);
        }
        run.matches += matches;
        run.bits += bits;
        run.at += length;
    }
    if (count % MARK_STEP == 0) store->marks[count / MARK_STEP] = run;
    store->running = run;
    store->marked = count;
}

TokenCounts CountsBefore(const TokenStore &store, uint32_t index) {
    uint32_t n = index / MARK_STEP * MARK_STEP;
    TokenCounts counts = store.marks[index / MARK_STEP];
    for (; n < index; ++n) CountToken(counts, store.list.words[n]);
    return counts;
}

uint32_t TokenCovering(const TokenStore &store, uint64_t at, uint64_t *start) {
    // The last mark at or before at, then token by token.
    uint32_t low = 0, high = store.marked / MARK_STEP;
    while (low < high) {
        uint32_t middle = (low + high + 1) / 2;
        if (store.marks[middle].at <= at)
            low = middle;
        else
            high = middle - 1;
    }
    uint32_t n = low * MARK_STEP;
    uint64_t here = store.marks[low].at;
    for (;;) {
        uint64_t next = here + SymbolLength(store.list.words[n]);
        if (next > at) break;
        here = next;
        ++n;
    }
    *start = here;
    return n;
}

void StartStream(TokenStream *stream) {
    stream->head = 0;
    stream->count = 0;
}

bool ContinueStream(TokenStream *stream, TokenStore *store, uint32_t from) {
    if (stream->count == MOST_PIECES) return false;
    StreamPiece piece{store, from, from, 0, TokenCounts{0, 0, 0}};
    if (stream->count > 0) {
        const StreamPiece &last = LastPiece(*stream);
        piece.first = last.first + (last.to - last.from);
        piece.base = Sum(last.base, Difference(CountsBefore(*last.store, last.to), CountsBefore(*last.store, last.from)));
    } else {
        piece.base.at = CountsBefore(*store, from).at;
    }
    store->refs++;
    stream->pieces[(stream->head + stream->count) % MOST_PIECES] = piece;
    stream->count++;
    return true;
}

void ExtendStream(TokenStream *stream, uint32_t to) { LastPiece(*stream).to = to; }

StreamPiece &LastPiece(TokenStream &stream) { return stream.pieces[(stream.head + stream.count - 1) % MOST_PIECES]; }

uint64_t StreamLength(const TokenStream &stream) {
    if (stream.count == 0) return 0;
    const StreamPiece &last = stream.pieces[(stream.head + stream.count - 1) % MOST_PIECES];
    return last.first + (last.to - last.from);
}

uint32_t StreamToken(const TokenStream &stream, uint64_t n, TokenCounts *before) {
    const StreamPiece &piece = PieceOf(stream, n);
    *before = StreamCountsBefore(stream, n);
    return piece.store->list.words[piece.from + static_cast<uint32_t>(n - piece.first)];
}

TokenCounts StreamCountsBefore(const TokenStream &stream, uint64_t n) {
    const StreamPiece &piece = PieceOf(stream, n);
    uint32_t index = piece.from + static_cast<uint32_t>(n - piece.first);
    TokenCounts here = CountsBefore(*piece.store, index);
    TokenCounts counts = Sum(piece.base, Difference(here, CountsBefore(*piece.store, piece.from)));
    // The offset is the store's own.
    counts.at = here.at;
    return counts;
}

uint32_t StreamTokenCovering(const TokenStream &stream, uint64_t at, uint64_t *start) {
    uint32_t k = stream.count - 1;
    while (k > 0) {
        const StreamPiece &piece = stream.pieces[(stream.head + k) % MOST_PIECES];
        if (CountsBefore(*piece.store, piece.from).at <= at) break;
        --k;
    }
    const StreamPiece &piece = stream.pieces[(stream.head + k) % MOST_PIECES];
    uint32_t index = TokenCovering(*piece.store, at, start);
    return piece.store->list.words[index];
}

void DropStreamBefore(TokenStream *stream, uint64_t n) {
    while (stream->count > 1) {
        StreamPiece &piece = stream->pieces[stream->head];
        // The token before n stays: the window's loop tops look it up.
        if (piece.first + (piece.to - piece.from) >= n) break;
        piece.store->refs--;
        stream->head = (stream->head + 1) % MOST_PIECES;
        stream->count--;
    }
}
