// One entry deflated on several threads, with exactly the bytes a run on one
// thread writes, at every level.
//
// At levels 4 to 9 every position enters the three-byte chains, so the chains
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
// At levels 1 to 3 the greedy parse carries nothing between positions but
// its chains, which leave out the strings inside long matches, so they
// depend on the parse: a worker's parse leads in from well before its
// chunk, and the next parse takes over where both have left out the same
// strings over the farthest distance (split_join.cpp).
//
// It all runs as one pipeline, with no step waiting for a whole round:
// this thread reads the input into a ring (through the entry's own reader:
// its byte count, progress reports and the cancel check) and hands out
// chunks as their input comes; the workers take the next task as soon as
// they are free (the blocks to write first, then the chunks in order);
// this thread joins each parse as it is done, takes the block ends as the
// run on one thread takes them (split_block_ends.cpp), hands the blocks out
// and joins their images, in order, into the entry's output, chaining the
// CRC of each block's input, which the worker that wrote it summed.
//
// Nothing here fails the entry where one engine could finish it: when no
// worker can be started, this thread's engine deflates it from the ring on;
// when one of the split's own records reaches its limit (SplitLimit), the
// engine deflates it again alone from its first byte (split_again.cpp).
//
// Memory is bounded by the thread count t: 3t/2 + 2 parses (t + 2 at
// levels 1 to 3, whose chunks are longer), each with an engine (of about
// 1.3 MB) and a token store, one store more for each chunk the longest
// block can span (4.4 bytes a token, a chunk's worth each; at levels 1 to
// 3 about 300 KB more, for the lead and the overrun), the ring of three
// chunks more than the parses and the longest block's input (4.2 MB), t
// engines that write blocks, and 256 block images: what
// is asked for grows with t, and an entry touches only the part its input
// and its blocks reach.
#include <new>

#include "deflate/split/split_job.h"
#include "platform/memory.h"

namespace {

// Input per worker parse: larger chunks waste less on their set-up and the
// parse past their end, smaller ones keep memory down and the threads
// evenly busy to the end.
constexpr uint32_t DEFAULT_CHUNK = 1u << 19;
// At levels 1 to 3 a parse also leads in and runs on for about 300 KB
// (split_job.h), which longer chunks spread over more input; fewer parses
// at once keep the memory where the shorter chunks had it.
constexpr uint32_t GREEDY_CHUNK = 3u << 18;
// At least three windows: the last chunk, half a chunk or more, then ends
// with a window that has slid, as the run on one thread has it.
constexpr uint32_t SMALLEST_CHUNK = 8 * 32768;
constexpr int32_t MOST_SPLIT_THREADS = 32;

void ReleaseJob(SplitJob *job) {
    // No lent worker is inside the job once it is off the board.
    WithdrawJob(job);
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
        for (int32_t n = 0; n < job->encoderCount; ++n) ReleaseEngine(job->encoders[n]);
    if (job->blocks) {
        for (uint32_t n = 0; n < BLOCK_RING; ++n) {
            ReleaseBlockImage(&job->blocks[n].image);
            job->blocks[n].~PendingBlock();
        }
    }
    FreeMemory(job->parses);
    FreeMemory(job->stores);
    FreeMemory(job->encoders);
    FreeMemory(job->freeEncoders);
    FreeMemory(job->pool);
    FreeMemory(job->starts);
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
    // At levels 4 to 9 half as many parses more than threads keep the
    // workers going while the joins and block ends on this thread fall
    // behind (larger chunks, or fewer parses, save no CPU).
    job->parseCount = job->threads + (job->level <= 3 ? 0 : job->threads / 2) + 2;
    // Besides one per parse: the stores a block of the longest matches
    // spans, which stay until it ends, and the steps of this thread.
    job->storeCount = job->parseCount + BLOCK_SYMBOL_LIMIT * MAX_MATCH / job->chunk + 4;
    job->buffer.capacity = static_cast<uint64_t>(job->parseCount + 3) * job->chunk;
    // The entry's own reader leaves the CRC to the workers, whose blocks
    // keep their input in the ring, the longest one as long as it is.
    job->buffer.crcOnWorkers = job->output->reader == ReadSourceChunk;
    if (job->buffer.crcOnWorkers)
        job->buffer.capacity += (static_cast<uint64_t>(BLOCK_SYMBOL_LIMIT) * MAX_MATCH + SPLIT_HALF - 1) & ~static_cast<uint64_t>(SPLIT_HALF - 1);
    job->buffer.data = static_cast<uint8_t *>(AllocMemory(job->buffer.capacity + RING_MIRROR));
    job->parses = static_cast<Parse *>(AllocZeroed(job->parseCount * sizeof(Parse)));
    job->stores = static_cast<TokenStore *>(AllocZeroed(job->storeCount * sizeof(TokenStore)));
    job->blocks = static_cast<PendingBlock *>(AllocZeroed(BLOCK_RING * sizeof(PendingBlock)));
    job->order = static_cast<Parse **>(AllocZeroed(job->parseCount * sizeof(Parse *)));
    job->parseQueue = static_cast<Parse **>(AllocZeroed(job->parseCount * sizeof(Parse *)));
    // Lent workers, and this thread besides them, may each encode a block.
    job->encoderCount = job->board ? job->threads + 1 : job->threads;
    job->encoders = static_cast<DeflateEngine **>(AllocZeroed(job->encoderCount * sizeof(DeflateEngine *)));
    job->freeEncoders = static_cast<int32_t *>(AllocMemory(job->encoderCount * sizeof(int32_t)));
    job->pool = static_cast<pthread_t *>(AllocMemory(job->threads * sizeof(pthread_t)));
    job->starts = static_cast<WorkerStart *>(AllocMemory(job->threads * sizeof(WorkerStart)));
    job->reportCapacity = static_cast<uint32_t>(job->buffer.capacity / SPLIT_HALF) + 64;
    job->reportEnd = static_cast<uint64_t *>(AllocMemory(job->reportCapacity * sizeof(uint64_t)));
    job->reportTaken = static_cast<uint64_t *>(AllocMemory(job->reportCapacity * sizeof(uint64_t)));
    job->input = job->output->input;
    job->hooks = job->input->hooks;
    if (job->parses)
        for (int32_t n = 0; n < job->parseCount; ++n) new (&job->parses[n]) Parse();
    if (job->blocks)
        for (uint32_t n = 0; n < BLOCK_RING; ++n) {
            new (&job->blocks[n]) PendingBlock();
            ReserveBlockImage(&job->blocks[n].image);
        }
    if (!job->reportEnd || !job->reportTaken || !job->order || !job->parseQueue || !job->pool || !job->starts ||
        !job->freeEncoders)
        return false;
    if (!job->buffer.data || !job->stores || !job->blocks || !job->parses || !job->encoders) return false;
    // A chunk and its overrun, and a step this thread may add; the last
    // chunk, up to one and a half, goes on here where its store is full.
    uint32_t symbols = job->chunk + GREEDY_LEAD + OverrunAt(job->level) + STEP + 4 * MAX_MATCH;
    for (int32_t n = 0; n < job->storeCount; ++n) {
        TokenStore &s = job->stores[n];
        s.list.words = static_cast<uint32_t *>(AllocMemory(symbols * sizeof(uint32_t)));
        s.list.capacity = symbols;
        s.marks = static_cast<TokenCounts *>(AllocMemory((symbols / MARK_STEP + 2) * sizeof(TokenCounts)));
        if (!s.list.words || !s.marks) return false;
    }
    // A parse's engine takes its tables where it is first set up, on a
    // worker, alongside the others rather than all of them here before
    // the first read (a parse that finds no memory there fails, and the
    // one before it goes on on this thread).
    for (int32_t n = 0; n < job->parseCount; ++n) {
        Parse &p = job->parses[n];
        p.engine = CreateEngine();
        if (!p.engine) return false;
    }
    for (int32_t n = 0; n < job->encoderCount; ++n) {
        DeflateEngine *encoder = CreateEngine();
        job->encoders[n] = encoder;
        if (!encoder) return false;
        ct_init(encoder, job->level, nullptr, nullptr);
        if (encoder->failure != 0) return false;
        job->freeEncoders[job->freeEncoderCount++] = n;
    }
    return true;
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
            TakeRestOfInput(job);
            progress = true;
        }
        EndBlocks(job);
        if (WriteDoneBlocks(job)) progress = true;
        if (job->broken || e->failure != 0) return 0;
        // Heard between the reports too.
        if (!TellReports(job, 0)) return 0;
        if (job->allTaken) {
            EndBlocks(job);
            if (job->blocksWritten == job->blocksMade) break;
        }
        if (ReadIntoRing(job, READS_AT_ONCE)) progress = true;
        if (HandOutChunks(job)) progress = true;
        if (job->stopped) return 0;
        if (!progress && !RunTaskHere(job)) AwaitWorkers(job, &seen);
    }
    SplitBlock &last = job->blocks[job->blocksMade % BLOCK_RING].block;
    bool closed = LastBlock(&job->splitter, job->buffer, job->stream, &last);
    if (MeetsLimit(job, LIMIT_LAST_BLOCK_PARTS, !closed)) return 0;
    if (!TellReports(job, UINT64_MAX)) {
        ReleaseBlockParts(&last);
        return 0;
    }
    if (job->buffer.crcOnWorkers) job->input->crc = CrcOfRing(job->buffer, last.inputStart, last.inputLength, job->input->crc);
    WriteBlockDirectly(e, last, job->buffer, true);
    ReleaseBlockParts(&last);
    return e->block.compressedBits >> 3;
}

}  // namespace

bool WriteDoneBlocks(SplitJob *job) {
    bool any = false;
    DeflateEngine *e = job->output;
    while (job->blocksWritten < job->blocksMade && e->failure == 0 && !job->stopped) {
        PendingBlock &p = job->blocks[job->blocksWritten % BLOCK_RING];
        if (p.state.load() != BLOCK_DONE) break;
        // A run on one thread has read this far, and told the reports of
        // those reads, when it writes the block.
        if (!TellReports(job, p.readEnd)) break;
        if (job->blocksWritten == 0 && job->firstDecides) *e->block.attributes = p.attributes;
        if (job->buffer.crcOnWorkers) job->input->crc = ChainCrc(job->input->crc, p.image.crcShift, p.image.inputCrc);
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

uint64_t DeflateSplit(DeflateEngine *e, int16_t level, uint16_t *flags, int32_t threads, uint32_t chunk,
                      SplitCounts *counts, TaskBoard *board) {
    if (threads > MOST_SPLIT_THREADS) threads = MOST_SPLIT_THREADS;
    SplitJob job{};
    job.board = board;
    // A full board (other large entries hold its places, and the memory
    // they bound) leaves this one to its own engine.
    if (level < 1 || level > 9 || threads < 2 || e->failure != 0 || (board && !OfferJob(&job))) {
        PrepareMatcher(e, level, flags);
        return DeflateStream(e);
    }
    job.output = e;
    job.counts = counts;
    job.level = level;
    job.threads = threads;
    if (chunk == 0) chunk = level <= 3 ? GREEDY_CHUNK : DEFAULT_CHUNK;
    if (chunk < SMALLEST_CHUNK) chunk = SMALLEST_CHUNK;
    job.chunk = chunk & ~(SPLIT_HALF - 1);
    if (!TakeMemory(&job)) {
        ReleaseJob(&job);
        PrepareMatcher(e, level, flags);
        return DeflateStream(e);
    }
    const uint16_t attributesAtStart = *e->block.attributes;
    const uint16_t methodAtStart = *e->block.method;
    // Two chunks, or the whole input when it is shorter: one engine
    // deflates that from the ring.
    while (!job.buffer.ended && job.buffer.end < 2ull * job.chunk && !job.stopped)
        ReadIntoRing(&job, 2 * job.chunk / SPLIT_HALF);
    if (job.stopped) {
        ReleaseJob(&job);
        return 0;
    }
    uint64_t size = 0;
    SplitOutput watch;
    if (job.broken) {
        // Not one report may be lost: the engine reads it all again.
        uint64_t told = job.reportsTold;
        if (counts) {
            counts->limitMet = job.limitMet;
            counts->deflatedAgain = true;
        }
        ReleaseJob(&job);
        WatchOutput(e, &watch);
        size = DeflateAgain(e, &watch, level, flags, attributesAtStart, methodAtStart, told);
        UnwatchOutput(e, &watch);
        return size;
    }
    // Where no worker can be started either, the same engine goes on from
    // the ring into the rest of the input.
    if ((job.buffer.ended && job.buffer.end < 2ull * job.chunk) || StartWorkers(&job) == 0) {
        size = DeflateFromRing(&job, flags);
        ReleaseJob(&job);
        return size;
    }
    WatchOutput(e, &watch);
    if (level == 9) *flags |= 2;
    if (level == 1) *flags |= 4;
    job.firstDecides = attributesAtStart == 0xFFFF;
    StartSplitter(&job.splitter, level, job.buffer);
    StartStream(&job.stream);
    size = RunPipeline(&job);
    StopWorkers(&job);
    bool again = job.broken && e->failure == 0 && !job.stopped;
    if (counts) counts->limitMet = job.limitMet;
    uint64_t told = job.reportsTold;
    ReleaseJob(&job);
    if (again) {
        if (counts) counts->deflatedAgain = true;
        size = DeflateAgain(e, &watch, level, flags, attributesAtStart, methodAtStart, told);
    }
    UnwatchOutput(e, &watch);
    return size;
}
