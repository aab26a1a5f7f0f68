// The workers of an entry deflated on several threads and their tasks: the
// chunks to parse, handed out in order as their input comes, and the blocks
// to write, handed out as they end. A free worker takes a block first (the
// output waits for it), then the next chunk. The workers are threads of the
// entry's own, or, in a run that has a pool, the pool's idle workers lent
// through its task board; the entry's thread then takes on what no worker
// is free for, so the entry goes on however busy the pool is.
#include <chrono>
#include <new>

#include "deflate/split/split_job.h"
#include "platform/fault.h"
#include "platform/task_board.h"
#include "platform/threads.h"

namespace {

Parse *FreeParse(SplitJob *job) {
    for (int32_t n = 0; n < job->parseCount; ++n)
        if (job->parses[n].state.load(std::memory_order_acquire) == PARSE_FREE) return &job->parses[n];
    return nullptr;
}

// On a worker: sets parse up at its start and parses up to its stop, in
// slices, stopping early when asked to, and marks each slice's tokens
// while they are still in this core's cache.
void RunParse(SplitJob *job, Parse *parse) {
    DeflateEngine *engine = parse->engine;
    engine->failure = 0;
    if (job->counts && job->counts->beforeParse) job->counts->beforeParse(parse->start);
    ResumeMatcher(engine, job->level, parse->setUp);
    // A test may have this parse fail, as a parse that meets a fault does.
    if (job->counts && job->counts->failParse && job->counts->failParse(parse->start))
        FailEngine(engine, ERR_INCOMPLETE, "parse failed on purpose");
    TokenList &list = parse->store->list;
    uint64_t here = parse->setUp;
    while (!list.ended && !job->stop.load(std::memory_order_relaxed) && engine->failure == 0) {
        if (here >= parse->stopAt || list.count + 2 > list.capacity) break;
        list.stopAt = parse->stopAt - here > SLICE ? here + SLICE : parse->stopAt;
        ParseTokens(engine, &list);
        MarkTokens(parse->store);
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

// Takes the next task (a block first, as the output waits for it, then the
// next chunk) and runs it; false when none waits. The lock is held on
// entry and on return.
bool RunNextTask(SplitJob *job, std::unique_lock<std::mutex> &hold) {
    bool wake = true;
    if (job->blockTaken < job->blockQueued && job->freeEncoderCount > 0) {
        uint64_t n = job->blockTaken++;
        int32_t encoder = job->freeEncoders[--job->freeEncoderCount];
        hold.unlock();
        PendingBlock &p = job->blocks[n % BLOCK_RING];
        p.attributes = 0xFFFF;
        uint16_t scratch = 0;
        uint16_t *judged = (n == 0 && job->firstDecides) ? &p.attributes : &scratch;
        EncodeBlock(job->encoders[encoder], p.block, job->buffer, judged, &p.image);
        // Seen by this thread, or this thread is woken for it (both in
        // one order with its reading of the state).
        p.state.store(BLOCK_DONE);
        wake = job->blocksWritten.load() == n;
        hold.lock();
        job->freeEncoders[job->freeEncoderCount++] = encoder;
    } else if (job->parseHead != job->parseTail) {
        Parse *parse = job->parseQueue[job->parseHead++ % job->parseCount];
        hold.unlock();
        RunParse(job, parse);
        parse->state.store(PARSE_DONE, std::memory_order_release);
        hold.lock();
    } else {
        return false;
    }
    if (wake) {
        job->wakes++;
        job->done.notify_one();
    }
    return true;
}

bool TaskWaits(const SplitJob *job) {
    return (job->blockTaken < job->blockQueued && job->freeEncoderCount > 0) || job->parseHead != job->parseTail;
}

void RunWorker(SplitJob *job) {
    // Counted with the pool's workers by fault injection.
    MarkWorkerThread();
    std::unique_lock<std::mutex> hold(job->lock);
    for (;;) {
        job->waiting++;
        job->work.wait(hold, [&] { return job->quit || TaskWaits(job); });
        job->waiting--;
        if (job->quit) return;
        RunNextTask(job, hold);
    }
}

void *WorkerMain(void *argument) {
    WorkerStart *start = static_cast<WorkerStart *>(argument);
    RunWorker(start->job);
    return nullptr;
}

// A lent worker's way in (TaskOffer::runTask).
bool RunLentTask(void *context) {
    SplitJob *job = static_cast<SplitJob *>(context);
    std::unique_lock<std::mutex> hold(job->lock);
    if (job->quit) return false;
    return RunNextTask(job, hold);
}

// Tells the threads that tasks were queued: the entry's own, under the
// lock (held by the caller), or the board's, once the lock is let go.
void WakeWorkers(SplitJob *job, uint64_t tasks) {
    if (job->board) return;
    for (int32_t n = 0; n < job->waiting && tasks > 0; ++n, --tasks) job->work.notify_one();
}
void PostToBoard(SplitJob *job, uint64_t tasks) {
    if (job->board && tasks > 0) PostTasks(job->board, static_cast<uint32_t>(tasks));
}

}  // namespace

bool HandOutChunks(SplitJob *job) {
    bool any = false;
    const SplitBuffer &b = job->buffer;
    while (!job->lastMade && job->chunksMade - job->chunksJoined < static_cast<uint64_t>(job->parseCount) - 1) {
        uint64_t start = job->nextStart;
        uint64_t chunkEnd, stopAt;
        // A chunk is handed out once the input past its end that its parse
        // reads (and half a chunk, so that no chunk after it is shorter) has
        // come. The rest of the input is the last chunk when less than that
        // is left: the same bound, or a rest between the two would wait for
        // input that never comes.
        const uint32_t overrun = OverrunAt(job->level);
        uint64_t past = job->chunk / 2 > overrun + READ_PAST ? job->chunk / 2 : overrun + READ_PAST;
        if (b.ended && b.end < start + job->chunk + past) {
            chunkEnd = stopAt = UINT64_MAX;
        } else {
            if (b.end < start + job->chunk + past) return any;
            chunkEnd = start + job->chunk;
            stopAt = chunkEnd + overrun;
        }
        Parse *p = FreeParse(job);
        TokenStore *store = FreeStore(job);
        if (!p || !store) return any;
        any = true;
        // At the greedy levels the parse leads in where the ring still
        // holds what that lead reads.
        uint64_t setUp = start;
        if (job->level <= 3 && start >= GREEDY_LEAD && ParseOrigin(start - GREEDY_LEAD) + b.capacity >= b.end)
            setUp = start - GREEDY_LEAD;
        store->attached = true;
        ResetStore(store, setUp);
        p->store = store;
        p->start = start;
        p->setUp = setUp;
        p->chunkEnd = chunkEnd;
        p->stopAt = stopAt;
        AttachReader(p->engine, &p->reader, &job->buffer, ParseOrigin(setUp));
        p->state.store(PARSE_QUEUED, std::memory_order_release);
        job->order[job->chunksMade % job->parseCount] = p;
        job->chunksMade++;
        job->nextStart = chunkEnd;
        if (chunkEnd == UINT64_MAX) job->lastMade = true;
        {
            std::lock_guard<std::mutex> hold(job->lock);
            job->parseQueue[job->parseTail++ % job->parseCount] = p;
            WakeWorkers(job, 1);
        }
        PostToBoard(job, 1);
    }
    return any;
}

void EndBlocks(SplitJob *job) {
    uint64_t made = job->blocksMade;
    while (!job->broken && job->blocksMade - job->blocksWritten < BLOCK_RING) {
        PendingBlock &p = job->blocks[job->blocksMade % BLOCK_RING];
        bool ended = NextBlockEnd(&job->splitter, job->buffer, job->stream, &p.block);
        if (MeetsLimit(job, LIMIT_BLOCK_PARTS, job->splitter.broken)) {
            if (ended) ReleaseBlockParts(&p.block);
            break;
        }
        if (!ended) {
            job->openReach = job->current ? job->current->at : 0;
            break;
        }
        DropStreamBefore(&job->stream, job->splitter.blockFirst);
        p.readEnd = job->splitter.window.filledEnd;
        p.state.store(BLOCK_QUEUED, std::memory_order_relaxed);
        job->blocksMade++;
    }
    if (job->blocksMade == made) return;
    {
        std::lock_guard<std::mutex> hold(job->lock);
        job->blockQueued = job->blocksMade;
        WakeWorkers(job, job->blocksMade - made);
    }
    PostToBoard(job, job->blocksMade - made);
}

void AwaitWorkers(SplitJob *job, uint64_t *seen) {
    std::unique_lock<std::mutex> hold(job->lock);
    job->done.wait_for(hold, std::chrono::milliseconds(1), [&] { return job->wakes != *seen; });
    *seen = job->wakes;
}

bool RunTaskHere(SplitJob *job) {
    if (!job->board) return false;
    std::unique_lock<std::mutex> hold(job->lock);
    return RunNextTask(job, hold);
}

bool OfferJob(SplitJob *job) {
    job->offered = OfferTasks(job->board, job, RunLentTask);
    return job->offered;
}

void WithdrawJob(SplitJob *job) {
    if (!job->offered) return;
    {
        std::lock_guard<std::mutex> hold(job->lock);
        job->quit = true;
        job->stop = true;
    }
    WithdrawTasks(job->board, job);
    job->offered = false;
}

int32_t StartWorkers(SplitJob *job) {
    job->stop = false;
    job->started = 0;
    // The board's workers come as they are free: none is started.
    if (job->board) return job->threads;
    for (int32_t n = 0; n < job->threads; ++n) {
        job->starts[n] = WorkerStart{job, n};
        if (!StartThread(&job->pool[n], WorkerMain, &job->starts[n])) break;
        job->started = n + 1;
    }
    return job->started;
}

void StopWorkers(SplitJob *job) {
    if (job->board) {
        WithdrawJob(job);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(job->lock);
        job->quit = true;
        job->stop = true;
        job->work.notify_all();
    }
    for (int32_t n = 0; n < job->started; ++n) pthread_join(job->pool[n], nullptr);
    job->started = 0;
}
