// One entry deflated on several threads, with exactly the bytes a run on one
// thread writes (levels 4 to 9).
//
// At those levels every position enters the three-byte chains, so the chains
// at any position hold exactly the strings of the 32 KB before it; between
// positions the lazy parse carries only the length found at the last one,
// whether a byte waits, and that match's start, and all of that is clean
// right after a match is taken. So the input is cut into chunks at 32 KB
// marks, and a worker sets an engine up at a chunk's start exactly as a run
// on one thread has it there (the same window, the chains of the 32 KB
// before) and parses on a little past the chunk's end. From the first
// position where the parse that holds the run's symbols so far and the next
// chunk's parse both stand clean after a match (or at that chunk's start),
// the next chunk's symbols are the run's. When no such position comes, the
// parse that holds the run's symbols goes on over that chunk on this
// thread: the output never differs.
//
// It all runs as one pipeline, with no step waiting for a whole round:
// this thread reads the input into a ring (through the entry's own reader:
// its CRC, byte count, progress reports and the cancel check) and hands out
// chunks as their input comes; the workers take the next task as soon as
// they are free (the blocks to write first, then the chunks in order);
// this thread joins each parse as it is done, takes the block ends as the
// run on one thread takes them (split_block_ends.cpp), hands the blocks out
// and joins their images, in order, into the entry's output.
//
// Memory is bounded by the thread count: with t threads, 3t/2 + 2 parses
// (an engine of about 1.3 MB and a token store of 6 bytes per input byte of
// one and a half chunks each), the ring of 3t/2 + 5 chunks, and 256 block
// images: about 110 MB for 15 threads with chunks of 512 KB.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "deflate/split_internal.h"
#include "platform/memory.h"

namespace {

// Input per worker parse: larger chunks waste less on their set-up and the
// parse past their end, smaller ones keep memory down and the threads
// evenly busy to the end.
constexpr uint32_t DEFAULT_CHUNK = 1u << 19;
// At least three windows: the last chunk, half a chunk or more, then ends
// with a window that has slid, as the run on one thread has it.
constexpr uint32_t SMALLEST_CHUNK = 8 * 32768;
// How far a worker parses past its chunk's end, where the next chunk's
// parse is met: a clean position shared by both comes a few bytes past the
// chunk's start on most data (at most 1.6 KB on the 100 MB benchmark file);
// where they meet later, this thread parses on to that place.
constexpr uint32_t OVERRUN = 8192;
// A worker's parse checks for a stop after each slice of this much input.
constexpr uint32_t SLICE = 65536;
// A parse that goes on on this thread does so in steps of this much input.
constexpr uint32_t STEP = 65536;
// What a parse may read past where it stops: a window of reads.
constexpr uint32_t READ_PAST = 4 * SPLIT_HALF;
constexpr int32_t MOST_SPLIT_THREADS = 32;
// Blocks ended and not yet joined into the output.
constexpr uint32_t BLOCK_RING = 256;
// Pieces of 32 KB read between two looks at the rest of the work.
constexpr uint32_t READS_AT_ONCE = 8;

enum : uint8_t { PARSE_FREE, PARSE_QUEUED, PARSE_DONE, PARSE_CURRENT };
enum : uint8_t { BLOCK_QUEUED, BLOCK_DONE };

// One parse of the input: its engine, reader and token store, and how far
// the joining has taken its symbols (index, and the input offset there).
struct Parse {
    DeflateEngine *engine;
    SplitReader reader;
    TokenStore *store;
    uint64_t start;
    uint64_t chunkEnd;         // the next chunk's start; UINT64_MAX for the last chunk
    uint64_t stopAt;
    uint32_t endIndex;         // the first of its tokens at or past chunkEnd (in its first store)
    uint64_t endAt;            // and that token's start
    uint32_t index;
    uint64_t at;
    bool clean;                // at is right after a match, or where the parse began
    std::atomic<uint8_t> state;
};

struct PendingBlock {
    SplitBlock block;
    BlockImage image;
    uint16_t attributes;       // what the entry's first block judges
    std::atomic<uint8_t> state;
};

struct SplitJob {
    DeflateEngine *output;     // the entry's engine: its bits, trees, input and output
    int16_t level;
    int32_t threads;
    uint32_t chunk;            // input per chunk, a multiple of 32 KB
    SplitBuffer buffer;
    Parse *parses;
    int32_t parseCount;
    TokenStore *stores;
    int32_t storeCount;
    DeflateEngine **encoders;  // one per worker
    std::thread *pool;         // the workers' places
    // The chunks handed out, in order: chunk n's parse is order[n % parseCount].
    Parse **order;
    uint64_t chunksMade;
    uint64_t chunksJoined;
    uint64_t nextStart;        // where the next chunk starts
    bool lastMade;             // the chunk that reaches the input's end is handed out
    bool allTaken;             // every symbol of the entry is in the stream
    Parse *current;            // holds the run's symbols up to current->at
    TokenStream stream;
    BlockSplitter splitter;
    PendingBlock *blocks;      // block n at blocks[n % BLOCK_RING]
    uint64_t blocksMade;
    // Written blocks: a worker that finishes the block this names wakes this thread.
    std::atomic<uint64_t> blocksWritten;
    bool firstDecides;         // the entry's first block judges it text or binary
    bool broken;               // an internal limit was met: the entry fails
    bool stopped;              // a cancel or a report stopped the entry
    SplitCounts *counts;       // or null
    // The progress reports of the reads into the ring, told on the entry's
    // thread as the joins come by them: the host hears the same reports in
    // the same order, paced by the work, and a cancel, or a stop a report
    // asks for, is heard while the work goes on.
    uint64_t *reportEnd;       // per report: the input offset its read reached
    uint64_t *reportTaken;     // and the bytes taken from the file by then
    uint32_t reportFirst;      // reports before this one are told
    uint32_t reportCount;
    uint32_t reportCapacity;
    EntryInput *input;         // the entry's, with its hooks
    const EntryHooks *hooks;
    // The workers' queues: parses and blocks handed out, not yet taken.
    std::mutex lock;
    std::condition_variable work;    // a task or the end, for the workers
    std::condition_variable done;    // a task finished, for this thread
    Parse **parseQueue;              // parseCount places
    uint32_t parseHead, parseTail;
    uint64_t blockQueued;            // blocks below this number are handed out
    uint64_t blockTaken;             // and below this one taken by workers
    uint64_t wakes;                  // tasks finished that this thread waits for
    int32_t waiting;                 // workers waiting for a task
    bool quit;
    std::atomic<bool> stop;          // the parses are to stop
};

// Tells the reports of the reads up to offset; false when the entry stops.
bool TellReports(SplitJob *job, uint64_t offset) {
    EntryInput *input = job->input;
    while (!job->stopped && job->reportFirst < job->reportCount && job->reportEnd[job->reportFirst] <= offset) {
        uint64_t taken = job->reportTaken[job->reportFirst++];
        if (job->hooks && job->hooks->progress && input->halt == 0)
            input->halt = job->hooks->progress(input->hookContext, taken);
        if (input->halt != 0) {
            FailEngine(job->output, input->halt, nullptr);
            job->stopped = true;
        }
    }
    if (CancelRequested()) job->stopped = true;
    return !job->stopped;
}

bool TellFromReader(void *context, uint64_t offset) { return TellReports(static_cast<SplitJob *>(context), offset); }

uint64_t Origin(uint64_t start) { return start >= 2 * SPLIT_HALF ? start - SPLIT_HALF : 0; }

// Where the ring must keep the input from: what the parses still read, and
// the blocks that may yet go out stored.
uint64_t KeepFrom(SplitJob *job) {
    uint64_t keep = job->buffer.end;
    for (int32_t n = 0; n < job->parseCount; ++n) {
        Parse &p = job->parses[n];
        uint8_t state = p.state.load(std::memory_order_acquire);
        uint64_t from = state == PARSE_QUEUED ? Origin(p.start) : p.reader.next;
        if (state != PARSE_FREE && from < keep) keep = from;
    }
    uint64_t streamEnd = job->current ? job->current->at : 0;
    if (streamEnd - job->splitter.blockStart <= STORED_REACH && job->splitter.blockStart < keep)
        keep = job->splitter.blockStart;
    for (uint64_t n = job->blocksWritten; n < job->blocksMade; ++n) {
        const SplitBlock &b = job->blocks[n % BLOCK_RING].block;
        if (b.inputLength <= STORED_REACH) {
            if (b.inputStart < keep) keep = b.inputStart;
            break;
        }
    }
    return keep;
}

// Reads up to pieces more 32 KB pieces of the entry's input into the ring,
// as far as it has room, through the output engine's reader; true when it
// read any.
bool ReadInput(SplitJob *job, uint32_t pieces) {
    SplitBuffer &b = job->buffer;
    if (b.ended) return false;
    uint64_t before = b.end;
    uint64_t limit = KeepFrom(job) + b.capacity;
    EntryInput *input = job->output->input;
    // The reports wait to be told.
    input->hooks = nullptr;
    while (pieces-- > 0 && !b.ended && b.end + SPLIT_HALF <= limit) {
        uint32_t room = SPLIT_HALF - static_cast<uint32_t>(b.end % SPLIT_HALF);
        uint16_t got = job->output->reader(input, RingSpace(b, b.end), static_cast<uint16_t>(room));
        if (got == 0 || got == READ_CHUNK_FAILED) {
            b.ended = true;
            break;
        }
        MirrorRing(b, b.end, got);
        b.end += got;
        // Told reports make room; a list still full (only many short reads
        // of a pipe fill it) merges the newest.
        if (job->reportCount == job->reportCapacity && job->reportFirst > 0) {
            uint32_t left = job->reportCount - job->reportFirst;
            std::memmove(job->reportEnd, job->reportEnd + job->reportFirst, left * sizeof(uint64_t));
            std::memmove(job->reportTaken, job->reportTaken + job->reportFirst, left * sizeof(uint64_t));
            job->reportCount = left;
            job->reportFirst = 0;
        }
        if (job->reportCount == job->reportCapacity) --job->reportCount;
        job->reportEnd[job->reportCount] = b.end;
        job->reportTaken[job->reportCount] = input->taken;
        ++job->reportCount;
    }
    input->hooks = job->hooks;
    if (CancelRequested()) job->stopped = true;
    return b.end != before || b.ended;
}

// Wakes as many waiting workers as there are new tasks (the lock held).
void WakeWorkers(SplitJob *job, uint64_t tasks) {
    for (int32_t n = 0; n < job->waiting && tasks > 0; ++n, --tasks) job->work.notify_one();
}

TokenStore *FreeStore(SplitJob *job) {
    for (int32_t n = 0; n < job->storeCount; ++n)
        if (!job->stores[n].attached && job->stores[n].refs == 0) return &job->stores[n];
    return nullptr;
}

Parse *FreeParse(SplitJob *job) {
    for (int32_t n = 0; n < job->parseCount; ++n)
        if (job->parses[n].state.load(std::memory_order_acquire) == PARSE_FREE) return &job->parses[n];
    return nullptr;
}

// A parse no longer needed: its store goes back once nothing uses it.
void ReleaseParse(Parse *parse) {
    parse->store->attached = false;
    parse->store = nullptr;
    parse->state.store(PARSE_FREE, std::memory_order_release);
}

// Hands out the chunks whose input has come, while parses are free; true
// when it handed out any.
bool HandOutChunks(SplitJob *job) {
    bool any = false;
    const SplitBuffer &b = job->buffer;
    while (!job->lastMade && job->chunksMade - job->chunksJoined < static_cast<uint64_t>(job->parseCount) - 1) {
        uint64_t start = job->nextStart;
        uint64_t chunkEnd, stopAt;
        // The rest of the input is the last chunk when less than one and a
        // half chunks are left, so that no chunk is shorter than half a one.
        if (b.ended && b.end < start + job->chunk + job->chunk / 2) {
            chunkEnd = stopAt = UINT64_MAX;
        } else {
            uint64_t past = job->chunk / 2 > OVERRUN + READ_PAST ? job->chunk / 2 : OVERRUN + READ_PAST;
            if (b.end < start + job->chunk + past) return any;
            chunkEnd = start + job->chunk;
            stopAt = chunkEnd + OVERRUN;
        }
        Parse *p = FreeParse(job);
        TokenStore *store = FreeStore(job);
        if (!p || !store) return any;
        any = true;
        store->attached = true;
        ResetStore(store, start);
        p->store = store;
        p->start = start;
        p->chunkEnd = chunkEnd;
        p->stopAt = stopAt;
        AttachReader(p->engine, &p->reader, &job->buffer, Origin(start));
        p->state.store(PARSE_QUEUED, std::memory_order_release);
        job->order[job->chunksMade % job->parseCount] = p;
        job->chunksMade++;
        job->nextStart = chunkEnd;
        if (chunkEnd == UINT64_MAX) job->lastMade = true;
        std::lock_guard<std::mutex> hold(job->lock);
        job->parseQueue[job->parseTail++ % job->parseCount] = p;
        WakeWorkers(job, 1);
    }
    return any;
}

// On a worker: sets parse up at its start and parses up to its stop, in
// slices, stopping early when asked to; then marks its tokens.
void RunParse(SplitJob *job, Parse *parse) {
    DeflateEngine *engine = parse->engine;
    engine->failure = 0;
    ResumeMatcher(engine, job->level, parse->start);
    TokenList &list = parse->store->list;
    uint64_t here = parse->start;
    while (!list.ended && !job->stop.load(std::memory_order_relaxed) && engine->failure == 0) {
        if (here >= parse->stopAt || list.count + 2 > list.capacity) break;
        list.stopAt = parse->stopAt - here > SLICE ? here + SLICE : parse->stopAt;
        ParseTokens(engine, &list);
        here = engine->matcher.origin + engine->matcher.position;
    }
    list.stopAt = parse->stopAt;
    MarkTokens(parse->store);
    // The first token at or past the chunk's end.
    TokenStore &s = *parse->store;
    parse->endIndex = s.list.count;
    parse->endAt = s.running.at;
    if (parse->chunkEnd < s.running.at) {
        uint64_t start;
        uint32_t n = TokenCovering(s, parse->chunkEnd, &start);
        if (start < parse->chunkEnd) {
            start += SymbolLength(s.list.words[n]);
            ++n;
        }
        parse->endIndex = n;
        parse->endAt = start;
    }
}

bool ParseFailed(const Parse *parse) { return parse->engine->failure != 0 || parse->reader.starved; }

// The blocks ended so far that are written, joined into the output in order.
bool AppendDone(SplitJob *job) {
    bool any = false;
    DeflateEngine *e = job->output;
    while (job->blocksWritten < job->blocksMade && e->failure == 0) {
        PendingBlock &p = job->blocks[job->blocksWritten % BLOCK_RING];
        if (p.state.load() != BLOCK_DONE) break;
        if (job->blocksWritten == 0 && job->firstDecides) *e->block.attributes = p.attributes;
        if (p.image.failed)
            WriteBlockDirectly(e, p.block, job->buffer, false);
        else
            AppendBlockImage(e, p.image, p.block, job->buffer);
        ReleaseBlockParts(&p.block);
        job->blocksWritten++;
        any = true;
    }
    return any;
}

// Waits a little for a worker to finish a task.
void AwaitWorkers(SplitJob *job, uint64_t *seen) {
    std::unique_lock<std::mutex> hold(job->lock);
    job->done.wait_for(hold, std::chrono::milliseconds(1), [&] { return job->wakes != *seen; });
    *seen = job->wakes;
}

// A free store for the parse on this thread, once the blocks using one are written.
TokenStore *AwaitStore(SplitJob *job) {
    uint64_t seen = 0;
    for (;;) {
        TokenStore *store = FreeStore(job);
        if (store || job->output->failure != 0) return store;
        if (!AppendDone(job)) {
            if (job->blocksWritten == job->blocksMade) return nullptr;
            AwaitWorkers(job, &seen);
        }
    }
}

// The current parse goes on on this thread, a step further. False at the
// input's end or when it cannot.
bool ContinueParse(SplitJob *job) {
    Parse *c = job->current;
    TokenStore *store = c->store;
    if (store->list.ended || job->broken) return false;
    if (store->list.capacity - store->list.count < STEP + 2 * MAX_MATCH) {
        // Full: its symbols stay where they are for the blocks, and a fresh
        // store takes the next ones.
        TokenStore *fresh = AwaitStore(job);
        if (!fresh || !ContinueStream(&job->stream, fresh, 0)) {
            job->broken = true;
            return false;
        }
        store->attached = false;
        fresh->attached = true;
        ResetStore(fresh, c->at);
        c->store = store = fresh;
        c->index = 0;
        c->endIndex = 0;
    }
    SplitBuffer &b = job->buffer;
    while (!b.ended && b.end < c->at + STEP + READ_PAST && !job->stopped) {
        uint64_t before = b.end;
        ReadInput(job, READS_AT_ONCE);
        if (b.end == before && !b.ended) {
            job->broken = true;
            return false;
        }
    }
    uint64_t stop = c->at + STEP;
    if (!b.ended && stop > b.end - READ_PAST) stop = b.end - READ_PAST;
    c->reader.end = b.end;
    c->reader.ended = b.ended;
    TokenList &list = store->list;
    uint32_t before = list.count;
    list.stopAt = stop;
    ParseTokens(c->engine, &list);
    MarkTokens(store);
    if (job->counts) job->counts->bytesParsedHere += store->running.at - c->at;
    if (ParseFailed(c) || (list.count == before && !list.ended)) {
        job->broken = true;
        return false;
    }
    return list.count > before;
}

// The current parse's next symbol into the stream, going on with its parse
// on this thread when it has run out. False at the input's end.
bool TakeOne(SplitJob *job) {
    Parse *c = job->current;
    if (c->index == c->store->list.count && !ContinueParse(job)) return false;
    uint32_t word = c->store->list.words[c->index++];
    c->at += SymbolLength(word);
    c->clean = word >= MATCH_SYMBOL;
    ExtendStream(&job->stream, c->index);
    return true;
}

// Every symbol of the current parse to the input's end into the stream.
void TakeRest(SplitJob *job) {
    for (;;) {
        Parse *c = job->current;
        TokenStore &s = *c->store;
        if (c->index < s.list.count) {
            c->index = s.list.count;
            c->at = s.running.at;
            ExtendStream(&job->stream, c->index);
        }
        if (s.list.ended || !ContinueParse(job)) break;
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
        if (!ContinueStream(&job->stream, next->store, 0)) job->broken = true;
        return;
    }
    if (ParseFailed(next)) {
        ReleaseParse(next);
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
            if (!ContinueStream(&job->stream, next->store, index)) job->broken = true;
            ReleaseParse(c);
            job->current = next;
            return;
        }
        if (c->at <= at) {
            if (!TakeOne(job)) break;
        } else {
            if (index == list.count) break;
            uint32_t word = list.words[index++];
            at += SymbolLength(word);
            clean = word >= MATCH_SYMBOL;
        }
    }
    ReleaseParse(next);
}

// Ends the blocks the stream allows and hands them to the workers.
void EndBlocks(SplitJob *job) {
    uint64_t made = job->blocksMade;
    while (!job->broken && job->blocksMade - job->blocksWritten < BLOCK_RING) {
        PendingBlock &p = job->blocks[job->blocksMade % BLOCK_RING];
        if (!NextBlockEnd(&job->splitter, job->buffer, job->stream, &p.block)) {
            if (job->splitter.broken) job->broken = true;
            break;
        }
        DropStreamBefore(&job->stream, job->splitter.blockFirst);
        p.state.store(BLOCK_QUEUED, std::memory_order_relaxed);
        job->blocksMade++;
    }
    if (job->blocksMade == made) return;
    std::lock_guard<std::mutex> hold(job->lock);
    job->blockQueued = job->blocksMade;
    WakeWorkers(job, job->blocksMade - made);
}

void Worker(SplitJob *job, int32_t thread) {
    std::unique_lock<std::mutex> hold(job->lock);
    for (;;) {
        job->waiting++;
        job->work.wait(hold, [&] {
            return job->quit || job->blockTaken < job->blockQueued || job->parseHead != job->parseTail;
        });
        job->waiting--;
        if (job->quit) return;
        bool wake = true;
        if (job->blockTaken < job->blockQueued) {
            uint64_t n = job->blockTaken++;
            hold.unlock();
            PendingBlock &p = job->blocks[n % BLOCK_RING];
            p.attributes = 0xFFFF;
            uint16_t scratch = 0;
            uint16_t *judged = (n == 0 && job->firstDecides) ? &p.attributes : &scratch;
            EncodeBlock(job->encoders[thread], p.block, job->buffer, judged, &p.image);
            // Seen by this thread, or this thread is woken for it (both in
            // one order with its reading of the state).
            p.state.store(BLOCK_DONE);
            wake = job->blocksWritten.load() == n;
        } else {
            Parse *parse = job->parseQueue[job->parseHead++ % job->parseCount];
            hold.unlock();
            RunParse(job, parse);
            parse->state.store(PARSE_DONE, std::memory_order_release);
        }
        hold.lock();
        if (wake) {
            job->wakes++;
            job->done.notify_one();
        }
    }
}

void ReleaseJob(SplitJob *job) {
    if (job->parses) {
        for (int32_t n = 0; n < job->parseCount; ++n) {
            ReleaseEngine(job->parses[n].engine);
            job->parses[n].~Parse();
        }
    }
    if (job->stores) {
        for (int32_t n = 0; n < job->storeCount; ++n) {
            FreeMemory(job->stores[n].list.words);
            FreeMemory(job->stores[n].marks);
        }
    }
    if (job->encoders)
        for (int32_t n = 0; n < job->threads; ++n) ReleaseEngine(job->encoders[n]);
    if (job->blocks) {
        for (uint32_t n = 0; n < BLOCK_RING; ++n) {
            ReleaseBlockImage(&job->blocks[n].image);
            job->blocks[n].~PendingBlock();
        }
    }
    FreeMemory(job->parses);
    FreeMemory(job->stores);
    FreeMemory(job->encoders);
    FreeMemory(job->pool);
    FreeMemory(job->blocks);
    FreeMemory(job->order);
    FreeMemory(job->parseQueue);
    FreeMemory(job->buffer.data);
    FreeMemory(job->reportEnd);
    FreeMemory(job->reportTaken);
}

// Everything the split needs, taken before any input is read; false when
// memory is short (the entry is then deflated on one thread).
bool TakeMemory(SplitJob *job) {
    job->parseCount = job->threads + job->threads / 2 + 2;
    // Besides one per parse: the stores a block of the longest matches
    // spans, which stay until it ends, and the steps of this thread.
    job->storeCount = job->parseCount + BLOCK_SYMBOL_LIMIT * MAX_MATCH / job->chunk + 4;
    job->buffer.capacity = static_cast<uint64_t>(job->parseCount + 3) * job->chunk;
    job->buffer.data = static_cast<uint8_t *>(AllocMemory(job->buffer.capacity + RING_MIRROR));
    job->parses = static_cast<Parse *>(AllocZeroed(job->parseCount * sizeof(Parse)));
    job->stores = static_cast<TokenStore *>(AllocZeroed(job->storeCount * sizeof(TokenStore)));
    job->blocks = static_cast<PendingBlock *>(AllocZeroed(BLOCK_RING * sizeof(PendingBlock)));
    job->order = static_cast<Parse **>(AllocZeroed(job->parseCount * sizeof(Parse *)));
    job->parseQueue = static_cast<Parse **>(AllocZeroed(job->parseCount * sizeof(Parse *)));
    job->encoders = static_cast<DeflateEngine **>(AllocZeroed(job->threads * sizeof(DeflateEngine *)));
    job->pool = static_cast<std::thread *>(AllocMemory(job->threads * sizeof(std::thread)));
    job->reportCapacity = static_cast<uint32_t>(job->buffer.capacity / SPLIT_HALF) + 64;
    job->reportEnd = static_cast<uint64_t *>(AllocMemory(job->reportCapacity * sizeof(uint64_t)));
    job->reportTaken = static_cast<uint64_t *>(AllocMemory(job->reportCapacity * sizeof(uint64_t)));
    job->input = job->output->input;
    job->hooks = job->input->hooks;
    if (job->parses)
        for (int32_t n = 0; n < job->parseCount; ++n) new (&job->parses[n]) Parse();
    if (job->blocks)
        for (uint32_t n = 0; n < BLOCK_RING; ++n) new (&job->blocks[n]) PendingBlock();
    if (!job->reportEnd || !job->reportTaken || !job->order || !job->parseQueue || !job->pool) return false;
    if (!job->buffer.data || !job->stores || !job->blocks || !job->parses || !job->encoders) return false;
    // A chunk and its overrun, and a step this thread may add; the last
    // chunk, up to one and a half, goes on here where its store is full.
    uint32_t symbols = job->chunk + OVERRUN + STEP + 4 * MAX_MATCH;
    for (int32_t n = 0; n < job->storeCount; ++n) {
        TokenStore &s = job->stores[n];
        s.list.words = static_cast<uint32_t *>(AllocMemory(symbols * sizeof(uint32_t)));
        s.list.capacity = symbols;
        s.marks = static_cast<TokenCounts *>(AllocMemory((symbols / MARK_STEP + 2) * sizeof(TokenCounts)));
        if (!s.list.words || !s.marks) return false;
    }
    // An empty ring to set every engine up on once, so that its tables are
    // taken now.
    SplitBuffer none{job->buffer.data, job->buffer.capacity, 0, true};
    for (int32_t n = 0; n < job->parseCount; ++n) {
        Parse &p = job->parses[n];
        p.engine = CreateEngine();
        if (!p.engine) return false;
        AttachReader(p.engine, &p.reader, &none, 0);
        ResumeMatcher(p.engine, job->level, 0);
        if (p.engine->failure != 0) return false;
    }
    for (int32_t n = 0; n < job->threads; ++n) {
        DeflateEngine *encoder = CreateEngine();
        job->encoders[n] = encoder;
        if (!encoder) return false;
        ct_init(encoder, job->level, nullptr, nullptr);
        if (encoder->failure != 0) return false;
    }
    return true;
}

// The whole entry by the output engine alone, reading from the ring.
uint64_t DeflateFromBuffer(SplitJob *job, uint16_t *flags) {
    DeflateEngine *e = job->output;
    EntryInput *input = e->input;
    InputReaderFunction reader = e->reader;
    SplitReader fromBuffer;
    AttachReader(e, &fromBuffer, &job->buffer, 0);
    fromBuffer.tell = TellFromReader;
    fromBuffer.tellContext = job;
    PrepareMatcher(e, job->level, flags);
    uint64_t size = DeflateStream(e);
    e->input = input;
    e->reader = reader;
    return size;
}

// The pipeline on this thread, with the workers started; the entry's
// compressed size, 0 when it stops.
uint64_t RunPipeline(SplitJob *job) {
    DeflateEngine *e = job->output;
    uint64_t seen = 0;
    for (;;) {
        bool progress = false;
        // The parses done, joined in order.
        while (!job->broken && job->chunksJoined < job->chunksMade) {
            Parse *next = job->order[job->chunksJoined % job->parseCount];
            if (next->state.load(std::memory_order_acquire) != PARSE_DONE) break;
            JoinParse(job, next);
            job->chunksJoined++;
            progress = true;
            EndBlocks(job);
        }
        if (!job->allTaken && job->lastMade && job->chunksJoined == job->chunksMade && !job->broken) {
            TakeRest(job);
            progress = true;
        }
        EndBlocks(job);
        if (AppendDone(job)) progress = true;
        if (job->broken || e->failure != 0) return 0;
        if (job->current && !TellReports(job, job->current->at)) return 0;
        if (job->allTaken) {
            EndBlocks(job);
            if (job->blocksWritten == job->blocksMade) break;
        }
        if (ReadInput(job, READS_AT_ONCE)) progress = true;
        if (HandOutChunks(job)) progress = true;
        if (job->stopped) return 0;
        if (!progress) AwaitWorkers(job, &seen);
    }
    SplitBlock &last = job->blocks[job->blocksMade % BLOCK_RING].block;
    if (!LastBlock(&job->splitter, job->buffer, job->stream, &last)) {
        job->broken = true;
        return 0;
    }
    if (!TellReports(job, UINT64_MAX)) {
        ReleaseBlockParts(&last);
        return 0;
    }
    WriteBlockDirectly(e, last, job->buffer, true);
    ReleaseBlockParts(&last);
    return e->block.compressedBits >> 3;
}

uint64_t RunSplit(SplitJob *job) {
    job->stop = false;
    int32_t helpers = job->threads;
    std::thread *pool = job->pool;
    for (int32_t n = 0; n < helpers; ++n) new (&pool[n]) std::thread(Worker, job, n);
    uint64_t size = RunPipeline(job);
    {
        std::lock_guard<std::mutex> hold(job->lock);
        job->quit = true;
        job->stop = true;
        job->work.notify_all();
    }
    for (int32_t n = 0; n < helpers; ++n) {
        pool[n].join();
        pool[n].~thread();
    }
    return size;
}

}  // namespace

uint64_t DeflateSplit(DeflateEngine *e, int16_t level, uint16_t *flags, int32_t threads, uint32_t chunk,
                      SplitCounts *counts) {
    if (threads > MOST_SPLIT_THREADS) threads = MOST_SPLIT_THREADS;
    if (level < 4 || level > 9 || threads < 2 || e->failure != 0) {
        PrepareMatcher(e, level, flags);
        return DeflateStream(e);
    }
    SplitJob job{};
    job.output = e;
    job.counts = counts;
    job.level = level;
    job.threads = threads;
    if (chunk == 0) chunk = DEFAULT_CHUNK;
    if (chunk < SMALLEST_CHUNK) chunk = SMALLEST_CHUNK;
    job.chunk = chunk & ~(SPLIT_HALF - 1);
    if (!TakeMemory(&job)) {
        ReleaseJob(&job);
        PrepareMatcher(e, level, flags);
        return DeflateStream(e);
    }
    // Two chunks, or the whole input when it is shorter: one engine
    // deflates that from the ring.
    while (!job.buffer.ended && job.buffer.end < 2ull * job.chunk && !job.stopped)
        ReadInput(&job, 2 * job.chunk / SPLIT_HALF);
    if (job.stopped) {
        ReleaseJob(&job);
        return 0;
    }
    uint64_t size = 0;
    if (job.buffer.ended && job.buffer.end < 2ull * job.chunk) {
        size = DeflateFromBuffer(&job, flags);
        ReleaseJob(&job);
        return size;
    }
    if (level == 9) *flags |= 2;
    job.firstDecides = *e->block.attributes == 0xFFFF;
    StartSplitter(&job.splitter, level, job.buffer);
    StartStream(&job.stream);
    size = RunSplit(&job);
    if (job.broken) FailEngine(e, ERR_INCOMPLETE, "split deflate lost its place");
    ReleaseJob(&job);
    return size;
}
