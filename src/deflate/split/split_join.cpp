// Joining the parses of an entry deflated on several threads: the current
// parse holds the run's symbols; the next chunk's parse takes over at the
// first position where both stand clean after a match. Where they never
// meet, the current parse goes on on the entry's thread, and its store,
// once full, is followed by a fresh one.
#include "deflate/split/split_job.h"

namespace {

// A parse no longer needed: its store goes back once nothing uses it.
void ReleaseParse(Parse *parse) {
    parse->store->attached = false;
    parse->store = nullptr;
    parse->state.store(PARSE_FREE, std::memory_order_release);
}

bool ParseFailed(const Parse *parse) { return parse->engine->failure != 0 || parse->reader.starved; }

// A free store for the parse on this thread, once the blocks using one are written.
TokenStore *AwaitStore(SplitJob *job) {
    uint64_t seen = 0;
    for (;;) {
        TokenStore *store = FreeStore(job);
        if (store || job->output->failure != 0 || job->stopped) return store;
        if (!WriteDoneBlocks(job)) {
            if (job->blocksWritten == job->blocksMade) return nullptr;
            AwaitWorkers(job, &seen);
        }
    }
}

// The current parse goes on on this thread, a step further (at most step,
// and at most STEP, of input). False at the input's end or when it cannot.
bool ParseOnHere(SplitJob *job, uint32_t step = STEP) {
    Parse *c = job->current;
    TokenStore *store = c->store;
    if (store->list.ended || job->broken) return false;
    if (store->list.capacity - store->list.count < STEP + 2 * MAX_MATCH) {
        // Full: its symbols stay where they are for the blocks, and a fresh
        // store takes the next ones.
        TokenStore *fresh = AwaitStore(job);
        if (!fresh && (job->output->failure != 0 || job->stopped)) return false;
        if (MeetsLimit(job, LIMIT_NO_FREE_STORE, !fresh)) return false;
        ResetStore(fresh, c->at);
        if (MeetsLimit(job, LIMIT_FRESH_PIECE, !ContinueStream(&job->stream, fresh, 0))) return false;
        store->attached = false;
        fresh->attached = true;
        c->store = store = fresh;
        c->index = 0;
        c->endIndex = 0;
    }
    SplitBuffer &b = job->buffer;
    uint64_t seen = 0;
    bool held = false;
    for (;;) {
        // Blocks still to be written may hold the ring: wait for them. With
        // none left, nothing will free it.
        if (MeetsLimit(job, LIMIT_RING_HELD, held && job->blocksWritten == job->blocksMade)) return false;
        if (held && !WriteDoneBlocks(job)) AwaitWorkers(job, &seen);
        if (b.ended || b.end >= c->at + step + READ_PAST || job->stopped) break;
        uint64_t before = b.end;
        // The splitter first looks at the symbols taken, so that the ring
        // keeps the open block's input while it may still end short.
        EndBlocks(job);
        ReadIntoRing(job, READS_AT_ONCE);
        held = b.end == before && !b.ended;
        if (held && job->output->failure != 0) return false;
    }
    if (job->stopped) return false;
    uint64_t stop = c->at + step;
    if (!b.ended && stop > b.end - READ_PAST) stop = b.end - READ_PAST;
    c->reader.end = b.end;
    c->reader.ended = b.ended;
    TokenList &list = store->list;
    uint32_t before = list.count;
    list.stopAt = stop;
    ParseTokens(c->engine, &list);
    MarkTokens(store);
    if (job->counts) job->counts->bytesParsedHere += store->running.at - c->at;
    if (MeetsLimit(job, LIMIT_PARSE_HERE, ParseFailed(c) || (list.count == before && !list.ended))) return false;
    return list.count > before;
}

// The current parse's next symbol into the stream, going on with its parse
// on this thread, a join's step at a time, when it has run out. False at
// the input's end.
bool TakeSymbol(SplitJob *job) {
    Parse *c = job->current;
    if (c->index == c->store->list.count && !ParseOnHere(job, JOIN_STEP)) return false;
    uint32_t word = c->store->list.words[c->index++];
    c->at += SymbolLength(word);
    c->clean = word >= MATCH_SYMBOL;
    ExtendStream(&job->stream, c->index);
    return true;
}

// The first token of store that starts at or past at, and its start; false
// when the store's marked tokens end before at.
bool FirstTokenFrom(const TokenStore &store, uint64_t at, uint32_t *index, uint64_t *start) {
    if (at < store.marks[0].at) at = store.marks[0].at;
    if (at >= store.running.at) return false;
    *index = TokenCovering(store, at, start);
    if (*start < at) {
        *start += SymbolLength(store.list.words[*index]);
        ++*index;
    }
    return true;
}

// The current parse, whose symbols up to token index of its store (at
// input offset at) have been compared, goes on on this thread: those
// symbols are taken (they come before any place where the next parse can
// take over), then its parse goes a step further, maybe into a fresh
// store. False when it cannot.
bool ParseOnFrom(SplitJob *job, const TokenStore **store, uint32_t *index, uint64_t at) {
    Parse *c = job->current;
    if (c->index < *index) {
        c->index = *index;
        c->at = at;
        ExtendStream(&job->stream, c->index);
    }
    if (!ParseOnHere(job)) return false;
    *store = c->store;
    *index = c->index;
    return *index < c->store->list.count;
}

// The next parse takes over from the current one at pc, its token in
// (the current one's token ic).
void MeetGreedy(SplitJob *job, Parse *next, uint32_t ic, uint32_t in, uint64_t pc) {
    Parse *c = job->current;
    // The current parse's symbols up to there, then the next one's.
    if (c->index < ic) {
        c->index = ic;
        c->at = pc;
        ExtendStream(&job->stream, c->index);
    }
    if (job->counts) job->counts->joins++;
    next->index = in;
    next->at = pc;
    next->clean = true;
    next->state.store(PARSE_CURRENT, std::memory_order_relaxed);
    MeetsLimit(job, LIMIT_JOIN_PIECE, !ContinueStream(&job->stream, next->store, in));
    ReleaseParse(c);
    job->current = next;
}

// The strings a greedy parse leaves out of its chains between two
// positions where both parses stand: runs of positions, in order; more
// than fit are taken as differing.
constexpr uint32_t MOST_RUNS = 64;
struct LeftOutRuns {
    uint64_t from[MOST_RUNS];
    uint64_t to[MOST_RUNS];
    uint32_t count;
    bool overflowed;
    // Adds the run a match of word at at leaves out, the part from base on.
    void Add(uint32_t word, uint64_t at, uint32_t insertLimit, uint64_t base) {
        uint32_t length = SymbolLength(word);
        if (word < MATCH_SYMBOL || length <= insertLimit || at + length <= base + 1) return;
        if (count == MOST_RUNS) {
            overflowed = true;
            return;
        }
        from[count] = at + 1 > base ? at + 1 : base;
        to[count] = at + length;
        ++count;
    }
    bool Same(const LeftOutRuns &o) const {
        if (overflowed || o.overflowed || count != o.count) return false;
        for (uint32_t n = 0; n < count; ++n)
            if (from[n] != o.from[n] || to[n] != o.to[n]) return false;
        return true;
    }
};

// Levels 1 to 3: the greedy parse carries nothing between positions but
// its chains, and a search at a position sees only the strings of the
// farthest distance before it; the strings a parse leaves out of its chains
// are those inside its matches longer than the level's insert limit (runs
// apart from each other, as a match's first string goes in). So where both
// parses stand at one position and have left out the same strings over the
// farthest distance before it, their chains give the same searches there
// and the parses are the same from there on: the next parse takes over.
// The two are compared from the next chunk's start on (its parse has led
// in from its set-up, where it left out none, and the two mostly differ
// well into the chunk: comparing from the set-up costs this thread more
// than the few positions it gains), stretch by stretch between the
// positions where both stand.
void JoinGreedy(SplitJob *job, Parse *next) {
    Parse *c = job->current;
    const TokenStore *cs = c->store;
    const TokenStore &ns = *next->store;
    const uint32_t insertLimit = LevelTable[job->level].lazyMax;
    uint32_t ic, in;
    uint64_t pc, pn;
    if (!FirstTokenFrom(*cs, next->start, &ic, &pc) || pc >= ns.running.at) {
        ReleaseParse(next);
        return;
    }
    const uint64_t base = pc;
    in = TokenCovering(ns, base, &pn);
    LeftOutRuns runsC{}, runsN{};
    uint64_t lastDiffer = base;     // every position that differs lies below this (none below base counts)
    for (;;) {
        while (pn < pc && in < ns.list.count) {
            uint32_t word = ns.list.words[in++];
            runsN.Add(word, pn, insertLimit, base);
            pn += SymbolLength(word);
        }
        if (pn < pc) break;
        if (pn == pc) {
            if (!runsC.Same(runsN)) lastDiffer = pc;
            runsC.count = runsN.count = 0;
            runsC.overflowed = runsN.overflowed = false;
            if (pc >= c->at && pc - lastDiffer >= MAX_DISTANCE) {
                MeetGreedy(job, next, ic, in, pc);
                return;
            }
            // Where both give the same token from one position, both leave
            // out the same strings up to the next: nothing to compare but
            // the words. (Once the parses agree, most of the way is this.)
            const uint32_t *wc = cs->list.words, *wn = ns.list.words;
            const uint32_t endC = cs->list.count, endN = ns.list.count;
            while (ic < endC && in < endN && wc[ic] == wn[in]) {
                pc += SymbolLength(wc[ic]);
                ++ic;
                ++in;
                if (pc >= c->at && pc - lastDiffer >= MAX_DISTANCE) {
                    MeetGreedy(job, next, ic, in, pc);
                    return;
                }
            }
            pn = pc;
        }
        if (ic == cs->list.count && !ParseOnFrom(job, &cs, &ic, pc)) break;
        uint32_t word = cs->list.words[ic++];
        runsC.Add(word, pc, insertLimit, base);
        pc += SymbolLength(word);
    }
    ReleaseParse(next);
}

}  // namespace

TokenStore *FreeStore(SplitJob *job) {
    for (int32_t n = 0; n < job->storeCount; ++n)
        if (!job->stores[n].attached && job->stores[n].refs == 0) return &job->stores[n];
    return nullptr;
}

void TakeRestOfInput(SplitJob *job) {
    for (;;) {
        Parse *c = job->current;
        TokenStore &s = *c->store;
        if (c->index < s.list.count) {
            c->index = s.list.count;
            c->at = s.running.at;
            ExtendStream(&job->stream, c->index);
        }
        if (s.list.ended || !ParseOnHere(job)) break;
    }
    job->allTaken = !job->broken;
}

// Joins the next chunk's parse to the current one: the current parse's
// symbols are taken until both stand clean at one position; from there the
// next parse is the current one. When they never meet, the current parse
// stays and the next is dropped.
void JoinParse(SplitJob *job, Parse *next) {
    if (job->current == nullptr) {
        next->index = 0;
        next->at = next->start;
        next->clean = true;
        next->state.store(PARSE_CURRENT, std::memory_order_relaxed);
        job->current = next;
        MeetsLimit(job, LIMIT_FIRST_PIECE, !ContinueStream(&job->stream, next->store, 0));
        return;
    }
    if (ParseFailed(next)) {
        ReleaseParse(next);
        return;
    }
    if (job->level <= 3) {
        JoinGreedy(job, next);
        return;
    }
    Parse *c = job->current;
    // The current parse's symbols that start before the next chunk's all go.
    if (c->index < c->endIndex) {
        c->index = c->endIndex;
        c->at = c->endAt;
        c->clean = c->store->list.words[c->endIndex - 1] >= MATCH_SYMBOL;
        ExtendStream(&job->stream, c->index);
    }
    uint32_t index = 0;
    uint64_t at = next->start;
    bool clean = true;
    const TokenList &list = next->store->list;
    for (;;) {
        c = job->current;
        if (c->at == at && c->clean && clean) {
            if (job->counts) job->counts->joins++;
            next->index = index;
            next->at = at;
            next->clean = true;
            next->state.store(PARSE_CURRENT, std::memory_order_relaxed);
            MeetsLimit(job, LIMIT_JOIN_PIECE, !ContinueStream(&job->stream, next->store, index));
            ReleaseParse(c);
            job->current = next;
            return;
        }
        if (c->at <= at) {
            if (!TakeSymbol(job)) break;
        } else {
            if (index == list.count) break;
            uint32_t word = list.words[index++];
            at += SymbolLength(word);
            clean = word >= MATCH_SYMBOL;
        }
    }
    ReleaseParse(next);
}
