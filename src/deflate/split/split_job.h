// One entry deflated on several threads: the pipeline's records, which the
// entry's thread (split_deflate.cpp), its reading of the input
// (split_input.cpp), its joining of the parses (split_join.cpp), the
// workers and their tasks (split_tasks.cpp) and the way back to one engine
// (split_again.cpp) share. Only those files include this.
#ifndef PZIP_DEFLATE_SPLIT_JOB_H
#define PZIP_DEFLATE_SPLIT_JOB_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <pthread.h>

#include "deflate/split/split_internal.h"

// How far a worker parses past its chunk's end, where the next chunk's
// parse is met: a clean position shared by both comes a few bytes past the
// chunk's start on most data, well inside this bound; where they meet
// later, this thread parses on to that place, a JOIN_STEP at a time. Every
// byte of the overrun is parsed twice, and nearly every parse meets the
// next within a kilobyte or two: a longer overrun costs CPU at every chunk
// to spare this thread a few rare steps.
constexpr uint32_t OVERRUN = 2048;
// At levels 1 to 3 the chains depend on the parse (the strings inside long
// matches are left out), so a worker's parse begins this much before its
// chunk, for its chains to come near the run's by the chunk's start: from
// a position where both have left out the same strings over the farthest
// distance, their chains are the same and so is everything after. (The
// two meet about as far past the set-up point whatever the lead, so the
// lead moves the meeting to near the chunk's start.)
constexpr uint32_t GREEDY_LEAD = 131072;
// And a worker parses this far past its chunk's end, so that the next
// chunk's parse is mostly met within what workers parsed, not on the
// entry's thread (a shorter one left megabytes of parsing to it at -1).
constexpr uint32_t GREEDY_OVERRUN = 196608;
inline uint32_t OverrunAt(int16_t level) { return level <= 3 ? GREEDY_OVERRUN : OVERRUN; }
// A worker's parse checks for a stop after each slice of this much input.
constexpr uint32_t SLICE = 65536;
// A parse that goes on on this thread does so in steps of this much input;
// where it only looks for the next parse to meet (which is mostly soon),
// in shorter ones, as what it parses past the meeting is thrown away.
constexpr uint32_t STEP = 65536;
constexpr uint32_t JOIN_STEP = 8192;
// What a parse may read past where it stops: a window of reads.
constexpr uint32_t READ_PAST = 4 * SPLIT_HALF;
// Blocks ended and not yet joined into the output.
constexpr uint32_t BLOCK_RING = 256;
// Pieces of 32 KB read between two looks at the rest of the work.
constexpr uint32_t READS_AT_ONCE = 8;

enum : uint8_t { PARSE_FREE, PARSE_QUEUED, PARSE_DONE, PARSE_CURRENT };

// The limits of the split's own records, where it cannot go on: the entry
// then leaves the split and is deflated again by its own engine alone (see
// DeflateSplit), with the same bytes and reports.
enum SplitLimit : uint32_t {
    LIMIT_NONE = 0,
    LIMIT_BLOCK_PARTS,       // a block lies in more stretches than it can name
    LIMIT_LAST_BLOCK_PARTS,  // so does the entry's last block
    LIMIT_FIRST_PIECE,       // the stream cannot start with the first parse
    LIMIT_JOIN_PIECE,        // nor go on with a parse that met the current one
    LIMIT_FRESH_PIECE,       // nor with a fresh store of the parse on this thread
    LIMIT_NO_FREE_STORE,     // no store is free for the parse on this thread
    LIMIT_RING_HELD,         // the ring is full and no block is left to free it
    LIMIT_PARSE_HERE,        // the parse on this thread failed or stood still
    LIMIT_REPORTS,           // no memory to keep the reports of the reads
    LIMIT_COUNT
};
enum : uint8_t { BLOCK_QUEUED, BLOCK_DONE };

// One parse of the input: its engine, reader and token store, and how far
// the joining has taken its symbols (index, and the input offset there).
struct Parse {
    DeflateEngine *engine;
    SplitReader reader;
    TokenStore *store;
    uint64_t start;
    uint64_t setUp;            // where its parse begins: start, or earlier at levels 1 to 3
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
    uint64_t readEnd;          // what a run on one thread has read when it ends the block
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
    DeflateEngine **encoders;  // encoderCount of them, for the threads that encode blocks
    int32_t encoderCount;
    int32_t *freeEncoders;     // the encoders no thread holds (under the lock)
    int32_t freeEncoderCount;
    // The run's idle workers take the tasks, or null: the entry's own
    // threads do.
    TaskBoard *board;
    bool offered;              // the job is on the board
    pthread_t *pool;           // the workers' threads
    struct WorkerStart *starts; // and what each is started with
    int32_t started;           // workers running (fewer than threads when a start failed)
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
    // The open block reaches at least this far: the stream's end when the
    // splitter last found no block end in it. Until that is more than a
    // stored block's reach past the block's start, the block may still end
    // short and go out stored from the ring.
    uint64_t openReach;
    PendingBlock *blocks;      // block n at blocks[n % BLOCK_RING]
    uint64_t blocksMade;
    // Written blocks: a worker that finishes the block this names wakes this thread.
    std::atomic<uint64_t> blocksWritten;
    bool firstDecides;         // the entry's first block judges it text or binary
    bool broken;               // an internal limit was met: the entry leaves the split
    SplitLimit limitMet;       // which one
    bool stopped;              // a cancel or a report stopped the entry
    SplitCounts *counts;       // or null
    // The progress reports of the reads into the ring, told on the entry's
    // thread as each block is written, up to what a run on one thread has
    // read when it writes that block: the host hears the same reports in the
    // same order, paced by the output as that run's are, and a cancel, or a
    // stop a report asks for, is heard while the work goes on.
    uint64_t *reportEnd;       // per report: the input offset its read reached
    uint64_t *reportTaken;     // and the bytes taken from the file by then
    uint32_t reportFirst;      // reports before this one are told
    uint64_t reportsTold;      // reports told in all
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

struct WorkerStart {
    SplitJob *job;
    int32_t index;
};

// Whether the split meets a limit where it checks for one (met), or a test
// makes it meet that one (SplitCounts::forceLimit, once): the entry is then
// broken, and the pipeline ends for the entry to be deflated again alone.
inline bool MeetsLimit(SplitJob *job, SplitLimit limit, bool met) {
    if (!met && job->counts && job->counts->forceLimit == limit && !job->broken) {
        job->counts->forceLimit = LIMIT_NONE;
        met = true;
    }
    if (met && !job->broken) {
        job->broken = true;
        job->limitMet = limit;
    }
    return met;
}

// ---- Reading (split_input.cpp) ----------------------------------------------

// Tells the reports of the reads up to offset; false when the entry stops.
bool TellReports(SplitJob *job, uint64_t offset);
// Where a parse set up at start reads from.
inline uint64_t ParseOrigin(uint64_t start) { return start >= 2 * SPLIT_HALF ? start - SPLIT_HALF : 0; }
// Reads up to pieces more 32 KB pieces of the entry's input into the ring,
// as far as it has room, through the output engine's reader; true when it
// read any.
bool ReadIntoRing(SplitJob *job, uint32_t pieces);
// The whole entry by the output engine alone, reading from the ring and
// then, where the ring ends before the input, from the entry's reader.
uint64_t DeflateFromRing(SplitJob *job, uint16_t *flags);

// ---- Joining (split_join.cpp) -----------------------------------------------

TokenStore *FreeStore(SplitJob *job);
// Joins the next chunk's parse to the current one (or makes it the current
// one, for the first).
void JoinParse(SplitJob *job, Parse *next);
// Every symbol of the current parse to the input's end into the stream.
void TakeRestOfInput(SplitJob *job);

// ---- Workers (split_tasks.cpp) ----------------------------------------------

// Starts the workers, as many as the system lets start: the number started.
int32_t StartWorkers(SplitJob *job);
void StopWorkers(SplitJob *job);
// Hands out the chunks whose input has come, while parses are free; true
// when it handed out any.
bool HandOutChunks(SplitJob *job);
// Ends the blocks the stream allows and hands them to the workers.
void EndBlocks(SplitJob *job);
// Waits a little for a worker to finish a task this thread waits for.
void AwaitWorkers(SplitJob *job, uint64_t *seen);
// With the tasks on a board: runs one left waiting on this thread, as no
// worker is free for it; false when none waits.
bool RunTaskHere(SplitJob *job);
// Puts the job on its board (false when the board is full) and takes it
// off again, once no lent worker is inside it.
bool OfferJob(SplitJob *job);
void WithdrawJob(SplitJob *job);

// ---- Deflating again alone (split_again.cpp) --------------------------------

// Stands between the entry's engine and its output: the bytes the split
// writes are counted and summed; when the entry is deflated again, the
// first skip bytes are checked against those and not written again.
struct SplitOutput {
    EntryOutput inner;
    uint64_t written;
    uint32_t crc;
    uint64_t skip;
    uint64_t skipped;
    uint32_t skippedCrc;
    bool differs;
};
void WatchOutput(DeflateEngine *e, SplitOutput *watch);
void UnwatchOutput(DeflateEngine *e, SplitOutput *watch);
// The entry deflated again from its first byte by e alone, with the
// attributes and method it started with, reportsTold progress reports
// passed over; the compressed size.
uint64_t DeflateAgain(DeflateEngine *e, SplitOutput *watch, int16_t level, uint16_t *flags, uint16_t attributes,
                      uint16_t method, uint64_t reportsTold);

// ---- The entry's thread (split_deflate.cpp) ---------------------------------

// The blocks ended so far that are written, joined into the output in
// order; true when it joined any.
bool WriteDoneBlocks(SplitJob *job);

#endif
