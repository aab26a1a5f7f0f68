// Greedy matching, levels 1 to 3: every match found is taken; short ones
// have their strings entered into the chains, long ones are skipped over.
#include "deflate/matcher_insert.h"
#include "deflate/matcher_walk.h"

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
            matchLength = FindLongestMatchPlain(e, head, position, 2);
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
