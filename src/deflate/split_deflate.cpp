// One entry deflated on several threads, with exactly the bytes a run on one
// thread writes (levels 4 to 9).
//
// At those levels every position enters the three-byte chains, so the chains
// at any position hold exactly the strings of the 32 KB before it; between
// positions the lazy parse carries only the length found at the last one,
// whether a byte waits, and that match's start, and all of that is clean
// right after a match is taken. So the input is cut into chunks at 32 KB
// marks, and each worker sets an engine up at its chunk's start exactly as
// a run on one thread has it there (the same window, the chains of the 32 KB
// before) and parses on a little past the chunk's end. From the first
// position where the parse that holds the run's symbols so far and the next
// chunk's parse both stand clean after a match (or at that chunk's start),
// the next chunk's symbols are the run's. When no such position comes, the
// parse that holds the run's symbols goes on over that chunk on this
// thread: the output never differs. Block ends depend only on the symbols
// and on when the run on one thread slides its window; a pass here takes
// them as that run would, workers write the blocks into memory, and the
// images are joined at their bit offsets.
//
// The input is read in whole 32 KB pieces, through the entry's own reader
// (its CRC, byte count, progress reports and the cancel check), one round of
// chunks ahead at a time: memory stays bounded by the number of threads.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "deflate/split_internal.h"
#include "platform/memory.h"

namespace {

constexpr uint32_t HALF = 32768;
// Input per worker parse: larger chunks waste less on their resumption and
// the parse past their end, smaller ones keep memory down and the threads
// evenly busy.
constexpr uint32_t DEFAULT_CHUNK = 1u << 20;
// At least three windows: the last chunk, half a chunk or more, then ends
// with a window that has slid, as the run on one thread has it.
constexpr uint32_t SMALLEST_CHUNK = 8 * 32768;

// How far a worker parses past its chunk's end, where the next chunk's
// parse is met: a clean position shared by both comes a few bytes past the
// chunk's start on most data.
constexpr uint32_t OVERRUN = 32768;
// A worker's parse tells its progress after each slice of this much input.
constexpr uint32_t SLICE = 65536;
// A parse that goes on on this thread does so in steps of this much input.
constexpr uint32_t STEP = 65536;
// What the buffer holds past a round's end, for the parses that reach past
// it: their overrun, a search's longest match and a whole window of reads.
constexpr uint32_t AHEAD = OVERRUN + 4 * HALF;
constexpr int32_t MOST_SPLIT_THREADS = 32;

// One parse of the input: its engine, reader and symbols, and how far the
// joining has taken them (index, and the input offset of that symbol).
struct Parse {
    DeflateEngine *engine;
    SplitReader reader;
    TokenList list;
    uint32_t index;
    uint64_t at;
    bool clean;      // at is right after a match, or where the parse began
    bool inUse;
};

struct SplitJob {
    DeflateEngine *output;     // the entry's engine: its bits, trees, input and output
    int16_t level;
    int32_t threads;
    uint32_t chunk;            // input per chunk, a multiple of 32 KB
    SplitBuffer buffer;
    Parse *parses;
    int32_t parseCount;
    Parse *current;            // holds the run's symbols up to current->at
    DeflateEngine **encoders;
    BlockSplitter splitter;
    uint32_t *symbols;         // the final symbols of the blocks not written yet
    uint32_t symbolCount;
    uint32_t symbolCapacity;
    SplitBlock *blocks;
    BlockImage *images;
    uint32_t blockCount;
    uint32_t blockCapacity;
    bool broken;               // an internal limit was met: the entry fails
    SplitCounts *counts;       // or null
    // The progress reports of the reads into the buffer, told on the entry's
    // thread as the parses come by them: the host hears the same reports in
    // the same order, paced by the work, and a cancel, or a stop a report
    // asks for, is heard while the work goes on.
    uint64_t *reportEnd;       // per report: the input offset its read reached
    uint64_t *reportTaken;     // and the bytes taken from the file by then
    uint32_t reportFirst;      // reports before this one are told
    uint32_t reportCount;
    uint32_t reportCapacity;
    EntryInput *input;         // the entry's, with its hooks
    const EntryHooks *hooks;
    std::atomic<uint64_t> parsed;   // input the round's parses have covered
    std::atomic<bool> stop;         // the round's parses are to stop
    bool stopped;              // a cancel or a report stopped the entry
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

inline uint32_t SymbolLength(uint32_t word) { return word >= MATCH_SYMBOL ? (word & 0xFFFF) - MATCH_SYMBOL + MIN_MATCH : 1; }

// Reads the entry's input into the buffer up to target (or its end), in
// whole 32 KB pieces, through the output engine's reader. False when the
// run is cancelled.
bool FillBuffer(SplitJob *job, uint64_t target) {
    SplitBuffer &b = job->buffer;
    EntryInput *input = job->output->input;
    // The reports wait to be told.
    input->hooks = nullptr;
    while (!b.ended && b.end < target) {
        uint32_t room = HALF - static_cast<uint32_t>(b.end % HALF);
        uint16_t got = job->output->reader(input, b.data + (b.end - b.base), static_cast<uint16_t>(room));
        if (got == 0 || got == READ_CHUNK_FAILED) {
            b.ended = true;
            break;
        }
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
    return !CancelRequested();
}

// Keeps the buffer from keepFrom on, moved to its start.
void CompactBuffer(SplitBuffer &b, uint64_t keepFrom) {
    if (keepFrom <= b.base) return;
    std::memmove(b.data, b.data + (keepFrom - b.base), b.end - keepFrom);
    b.base = keepFrom;
}

Parse *FreeParse(SplitJob *job) {
    for (int32_t n = 0; n < job->parseCount; ++n)
        if (!job->parses[n].inUse) return &job->parses[n];
    return nullptr;
}

// Sets parse up at start and parses up to stopAt, in slices whose progress
// the entry's thread follows; stops early when it is asked to.
void RunParse(SplitJob *job, Parse *parse, uint64_t start, uint64_t stopAt) {
    uint64_t origin = start >= 2 * HALF ? start - HALF : 0;
    AttachReader(parse->engine, &parse->reader, &job->buffer, origin);
    parse->engine->failure = 0;
    parse->list.count = 0;
    parse->list.ended = false;
    parse->list.stopAt = stopAt;
    parse->index = 0;
    parse->at = start;
    parse->clean = true;
    DeflateEngine *engine = parse->engine;
    ResumeMatcher(engine, job->level, start);
    TokenList &list = parse->list;
    uint64_t here = start;
    while (!list.ended && !job->stop.load(std::memory_order_relaxed) && engine->failure == 0) {
        if (here >= stopAt || list.count + 2 > list.capacity) break;
        list.stopAt = stopAt - here > SLICE ? here + SLICE : stopAt;
        ParseTokens(engine, &list);
        uint64_t reached = engine->matcher.origin + engine->matcher.position;
        job->parsed.fetch_add(reached - here, std::memory_order_relaxed);
        here = reached;
    }
    list.stopAt = stopAt;
}

bool ParseFailed(const Parse *parse) { return parse->engine->failure != 0 || parse->reader.starved; }

// Takes the symbol at input offset at into the final list and the splitter.
void TakeSymbol(SplitJob *job, uint32_t word, uint64_t at) {
    uint32_t index = job->symbolCount;
    if (index == job->symbolCapacity || job->blockCount == job->blockCapacity) {
        job->broken = true;
        return;
    }
    job->symbols[index] = word;
    job->symbolCount = index + 1;
    if (SplitSymbol(&job->splitter, job->buffer, word, index, at, &job->blocks[job->blockCount])) ++job->blockCount;
}

// The current parse's next symbol into the final list, going on with its
// parse on this thread when it has run out. False at the input's end.
bool TakeFromCurrent(SplitJob *job) {
    Parse *c = job->current;
    if (c->index == c->list.count) {
        if (c->list.ended || job->broken) return false;
        c->list.count = 0;
        c->index = 0;
        uint64_t stop = c->at + STEP;
        if (!job->buffer.ended) {
            uint64_t safe = job->buffer.end - AHEAD + OVERRUN;
            if (stop > safe) stop = safe;
        }
        c->list.stopAt = stop;
        ParseTokens(c->engine, &c->list);
        if (job->counts)
            for (uint32_t n = 0; n < c->list.count; ++n) job->counts->bytesParsedHere += SymbolLength(c->list.words[n]);
        if (ParseFailed(c) || (c->list.count == 0 && !c->list.ended)) {
            job->broken = true;
            return false;
        }
        if (c->list.count == 0) return false;
    }
    uint32_t word = c->list.words[c->index++];
    TakeSymbol(job, word, c->at);
    c->at += SymbolLength(word);
    c->clean = word >= MATCH_SYMBOL;
    return true;
}

// Joins the next chunk's parse to the current one: the current parse's
// symbols are taken until both stand clean at one position; from there the
// next parse is the current one. When they never meet, the current parse
// stays and the next is dropped.
void JoinParse(SplitJob *job, Parse *next) {
    uint32_t index = 0;
    uint64_t at = next->at;
    bool clean = true;
    if (ParseFailed(next)) {
        next->inUse = false;
        return;
    }
    for (;;) {
        Parse *c = job->current;
        if (c->at == at && c->clean && clean) {
            c->inUse = false;
            if (job->counts) job->counts->joins++;
            next->index = index;
            next->at = at;
            next->clean = true;
            job->current = next;
            return;
        }
        if (c->at <= at) {
            if (!TakeFromCurrent(job)) break;
        } else {
            if (index == next->list.count) break;
            uint32_t word = next->list.words[index++];
            at += SymbolLength(word);
            clean = word >= MATCH_SYMBOL;
        }
    }
    next->inUse = false;
}

// Runs work(n, thread) for every n below count on up to threads threads,
// this one (thread 0) among them.
template <typename Work>
void RunOnThreads(int32_t threads, uint32_t count, Work work) {
    std::atomic<uint32_t> nextItem{0};
    auto loop = [&](int32_t thread) {
        for (;;) {
            uint32_t n = nextItem.fetch_add(1);
            if (n >= count) return;
            work(n, thread);
        }
    };
    int32_t helpers = threads - 1;
    if (static_cast<uint32_t>(helpers) > count) helpers = static_cast<int32_t>(count);
    std::thread *pool = helpers > 0 ? static_cast<std::thread *>(AllocMemory(sizeof(std::thread) * helpers)) : nullptr;
    if (!pool) helpers = 0;
    for (int32_t n = 0; n < helpers; ++n) new (&pool[n]) std::thread(loop, n + 1);
    loop(0);
    for (int32_t n = 0; n < helpers; ++n) {
        pool[n].join();
        pool[n].~thread();
    }
    FreeMemory(pool);
}

// Writes the blocks ended so far: encoded on the threads, joined here.
void WriteBlocks(SplitJob *job) {
    uint32_t count = job->blockCount;
    if (count == 0) return;
    uint16_t *attributes = job->output->block.attributes;
    bool firstDecides = *attributes == 0xFFFF;
    uint16_t firstAttributes = 0xFFFF;
    RunOnThreads(job->threads, count, [&](uint32_t n, int32_t thread) {
        uint16_t scratch = 0;
        uint16_t *judged = (n == 0 && firstDecides) ? &firstAttributes : &scratch;
        EncodeBlock(job->encoders[thread], job->symbols, job->blocks[n], job->buffer, judged, &job->images[n]);
    });
    if (firstDecides) *attributes = firstAttributes;
    DeflateEngine *e = job->output;
    for (uint32_t n = 0; n < count && e->failure == 0; ++n) {
        if (job->images[n].failed)
            WriteBlockDirectly(e, job->symbols, job->blocks[n], job->buffer, false);
        else
            AppendBlockImage(e, job->images[n], job->blocks[n], job->buffer);
    }
    // The open block's symbols move to the list's start.
    BlockSplitter &s = job->splitter;
    uint32_t open = job->symbolCount - s.blockFirst;
    std::memmove(job->symbols, job->symbols + s.blockFirst, open * sizeof(uint32_t));
    s.blockFirst = 0;
    job->symbolCount = open;
    job->blockCount = 0;
}

void ReleaseJob(SplitJob *job) {
    if (job->parses) {
        for (int32_t n = 0; n < job->parseCount; ++n) {
            ReleaseEngine(job->parses[n].engine);
            FreeMemory(job->parses[n].list.words);
        }
    }
    if (job->encoders)
        for (int32_t n = 0; n < job->threads; ++n) ReleaseEngine(job->encoders[n]);
    if (job->images)
        for (uint32_t n = 0; n < job->blockCapacity; ++n) ReleaseBlockImage(&job->images[n]);
    FreeMemory(job->parses);
    FreeMemory(job->encoders);
    FreeMemory(job->images);
    FreeMemory(job->blocks);
    FreeMemory(job->symbols);
    FreeMemory(job->buffer.data);
    FreeMemory(job->reportEnd);
    FreeMemory(job->reportTaken);
}

// Everything the split needs, taken before any input is read; false when
// memory is short (the entry is then deflated on one thread).
bool TakeMemory(SplitJob *job) {
    uint64_t round = static_cast<uint64_t>(job->threads) * job->chunk;
    job->buffer.capacity = round + job->chunk / 2 + AHEAD + 4 * HALF;
    job->buffer.data = static_cast<uint8_t *>(AllocMemory(job->buffer.capacity));
    job->symbolCapacity = static_cast<uint32_t>(round + job->chunk / 2 + AHEAD + LITERAL_BUFFER_SIZE);
    job->symbols = static_cast<uint32_t *>(AllocMemory(job->symbolCapacity * sizeof(uint32_t)));
    job->blockCapacity = job->symbolCapacity / 4096 + 2;
    job->blocks = static_cast<SplitBlock *>(AllocZeroed(job->blockCapacity * sizeof(SplitBlock)));
    job->images = static_cast<BlockImage *>(AllocZeroed(job->blockCapacity * sizeof(BlockImage)));
    job->parseCount = job->threads + 1;
    job->parses = static_cast<Parse *>(AllocZeroed(job->parseCount * sizeof(Parse)));
    job->encoders = static_cast<DeflateEngine **>(AllocZeroed(job->threads * sizeof(DeflateEngine *)));
    job->reportCapacity = static_cast<uint32_t>(job->buffer.capacity / HALF) + 64;
    job->reportEnd = static_cast<uint64_t *>(AllocMemory(job->reportCapacity * sizeof(uint64_t)));
    job->reportTaken = static_cast<uint64_t *>(AllocMemory(job->reportCapacity * sizeof(uint64_t)));
    job->input = job->output->input;
    job->hooks = job->input->hooks;
    if (!job->reportEnd || !job->reportTaken) return false;
    if (!job->buffer.data || !job->symbols || !job->blocks || !job->images || !job->parses || !job->encoders)
        return false;
    // An empty buffer to set every engine up on once, so that its tables are
    // taken now.
    SplitBuffer none{job->buffer.data, 0, 0, 0, true};
    for (int32_t n = 0; n < job->parseCount; ++n) {
        Parse &p = job->parses[n];
        p.engine = CreateEngine();
        // Its chunk (up to one and a half in the last round) and its overrun.
        uint32_t symbols = job->chunk + job->chunk / 2 + OVERRUN + 2 * MAX_MATCH;
        p.list.words = static_cast<uint32_t *>(AllocMemory(symbols * sizeof(uint32_t)));
        p.list.capacity = symbols;
        if (!p.engine || !p.list.words) return false;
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

// The whole entry by the output engine alone, reading from the buffer.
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

// One round: chunks from roundStart parsed on the threads, joined, and the
// blocks they end written. Returns false when the entry stops.
bool RunRound(SplitJob *job, uint64_t roundStart, bool lastRound, uint64_t roundEnd) {
    SplitBuffer &b = job->buffer;
    // Chunk starts; in the last round, the rest of the input is shared out
    // so that no chunk is shorter than half a chunk.
    uint64_t starts[MOST_SPLIT_THREADS + 1];
    uint32_t chunks;
    if (lastRound) {
        chunks = static_cast<uint32_t>((b.end - roundStart + job->chunk / 2) / job->chunk);
        if (chunks == 0 && job->current == nullptr) chunks = 1;
    } else {
        chunks = static_cast<uint32_t>((roundEnd - roundStart) / job->chunk);
    }
    for (uint32_t n = 0; n < chunks; ++n) starts[n] = roundStart + static_cast<uint64_t>(n) * job->chunk;
    starts[chunks] = lastRound ? UINT64_MAX : roundEnd;
    Parse *assigned[MOST_SPLIT_THREADS];
    for (uint32_t n = 0; n < chunks; ++n) {
        assigned[n] = FreeParse(job);
        assigned[n]->inUse = true;
    }
    // The parses on the workers; this thread tells the reports as they go.
    job->parsed = 0;
    job->stop = false;
    std::atomic<uint32_t> nextChunk{0}, finished{0};
    auto work = [&]() {
        for (;;) {
            uint32_t n = nextChunk.fetch_add(1);
            if (n >= chunks) return;
            uint64_t stop = starts[n + 1] == UINT64_MAX ? UINT64_MAX : starts[n + 1] + OVERRUN;
            RunParse(job, assigned[n], starts[n], stop);
            finished.fetch_add(1);
        }
    };
    int32_t helpers = job->threads < static_cast<int32_t>(chunks) ? job->threads : static_cast<int32_t>(chunks);
    std::thread *pool = static_cast<std::thread *>(AllocMemory(sizeof(std::thread) * (helpers ? helpers : 1)));
    if (!pool) helpers = 0;
    for (int32_t n = 0; n < helpers; ++n) new (&pool[n]) std::thread(work);
    if (helpers == 0) work();
    while (finished.load() < chunks) {
        if (!TellReports(job, roundStart + job->parsed.load(std::memory_order_relaxed))) job->stop = true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (int32_t n = 0; n < helpers; ++n) {
        pool[n].join();
        pool[n].~thread();
    }
    FreeMemory(pool);
    if (job->stopped) return false;
    uint32_t first = 0;
    if (job->current == nullptr) {
        job->current = assigned[0];
        first = 1;
    }
    for (uint32_t n = first; n < chunks && !job->broken; ++n) JoinParse(job, assigned[n]);
    // The current parse's symbols up to the round's end, or the input's.
    while (!job->broken && (lastRound || job->current->at < roundEnd))
        if (!TakeFromCurrent(job)) break;
    if (job->broken) return false;
    WriteBlocks(job);
    return job->output->failure == 0 && TellReports(job, job->splitter.window.filledEnd);
}

}  // namespace

uint16_t ReadSplitBuffer(EntryInput *input, uint8_t *buffer, uint16_t size) {
    SplitReader *reader = reinterpret_cast<SplitReader *>(input);
    const SplitBuffer &b = *reader->buffer;
    input->chunkExtent = 0;
    // A cancel ends the input here, as it ends a read of the file.
    if (reader->cut) return 0;
    if (reader->next < b.base) {
        reader->starved = true;
        return 0;
    }
    uint64_t available = b.end > reader->next ? b.end - reader->next : 0;
    if (available == 0) {
        if (!b.ended) reader->starved = true;
        return 0;
    }
    uint16_t count = available < size ? static_cast<uint16_t>(available) : size;
    std::memcpy(buffer, b.data + (reader->next - b.base), count);
    reader->next += count;
    input->chunkExtent = count;
    if (reader->tell && !reader->tell(reader->tellContext, reader->next)) reader->cut = true;
    return count;
}

void AttachReader(DeflateEngine *engine, SplitReader *reader, const SplitBuffer *buffer, uint64_t offset) {
    std::memset(&reader->entry, 0, sizeof reader->entry);
    reader->buffer = buffer;
    reader->next = offset;
    reader->starved = false;
    reader->cut = false;
    reader->tell = nullptr;
    reader->tellContext = nullptr;
    engine->input = &reader->entry;
    engine->reader = ReadSplitBuffer;
}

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
    job.chunk = chunk & ~(HALF - 1);
    if (!TakeMemory(&job)) {
        ReleaseJob(&job);
        PrepareMatcher(e, level, flags);
        return DeflateStream(e);
    }
    uint64_t size = 0;
    uint64_t round = static_cast<uint64_t>(threads) * job.chunk;
    if (!FillBuffer(&job, round + job.chunk / 2 + AHEAD)) {
        ReleaseJob(&job);
        return 0;
    }
    if (job.buffer.ended && job.buffer.end < 2ull * job.chunk) {
        size = DeflateFromBuffer(&job, flags);
        ReleaseJob(&job);
        return size;
    }
    if (level == 9) *flags |= 2;
    StartSplitter(&job.splitter, level, job.buffer);
    uint64_t roundStart = 0;
    for (;;) {
        bool lastRound = job.buffer.ended && job.buffer.end < roundStart + round + job.chunk / 2;
        uint64_t roundEnd = roundStart + round;
        if (!RunRound(&job, roundStart, lastRound, roundEnd)) break;
        if (lastRound) {
            SplitBlock block;
            SplitLastBlock(&job.splitter, job.buffer, job.symbolCount, &block);
            if (!TellReports(&job, UINT64_MAX)) break;
            WriteBlockDirectly(e, job.symbols, block, job.buffer, true);
            size = e->block.compressedBits >> 3;
            break;
        }
        // Keep what the window of a run on one thread still holds and what
        // the next round's parses start from.
        uint64_t keepFrom = job.splitter.window.base;
        if (roundEnd - HALF < keepFrom) keepFrom = roundEnd - HALF;
        CompactBuffer(job.buffer, keepFrom);
        roundStart = roundEnd;
        if (!FillBuffer(&job, roundStart + round + job.chunk / 2 + AHEAD)) break;
    }
    if (job.broken) FailEngine(e, ERR_INCOMPLETE, "split deflate lost its place");
    ReleaseJob(&job);
    return size;
}
