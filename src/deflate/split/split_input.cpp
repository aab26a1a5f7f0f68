// Reading the input of an entry deflated on several threads: the ring is
// filled in whole 32 KB pieces through the entry's own reader (its byte
// count and cancel check; the CRC is summed block by block on the workers),
// as far as what the parses and the blocks still need of it allows; the
// progress reports of those reads are kept, and told on the entry's thread
// as the work comes by them.
#include <cstring>

#include "deflate/split/split_job.h"
#include "platform/memory.h"

namespace {

bool TellFromReader(void *context, uint64_t offset) { return TellReports(static_cast<SplitJob *>(context), offset); }

// Twice the room for reports; false when memory is short.
bool GrowReports(SplitJob *job) {
    uint32_t capacity = job->reportCapacity * 2;
    uint64_t *ends = static_cast<uint64_t *>(AllocMemory(capacity * sizeof(uint64_t)));
    uint64_t *taken = static_cast<uint64_t *>(AllocMemory(capacity * sizeof(uint64_t)));
    if (!ends || !taken) {
        FreeMemory(ends);
        FreeMemory(taken);
        return false;
    }
    std::memcpy(ends, job->reportEnd, job->reportCount * sizeof(uint64_t));
    std::memcpy(taken, job->reportTaken, job->reportCount * sizeof(uint64_t));
    FreeMemory(job->reportEnd);
    FreeMemory(job->reportTaken);
    job->reportEnd = ends;
    job->reportTaken = taken;
    job->reportCapacity = capacity;
    return true;
}

// Where the ring must keep the input from: what the parses still read, and
// the blocks that may yet go out stored.
uint64_t RingKeepFrom(SplitJob *job) {
    uint64_t keep = job->buffer.end;
    for (int32_t n = 0; n < job->parseCount; ++n) {
        Parse &p = job->parses[n];
        uint8_t state = p.state.load(std::memory_order_acquire);
        uint64_t from = state == PARSE_QUEUED ? ParseOrigin(p.setUp) : p.reader.next;
        if (state != PARSE_FREE && from < keep) keep = from;
    }
    // The blocks still to come, which may go out stored, start where the
    // open block ends, at or past openReach; the open block itself is kept
    // from its start while it may still end short. (Not how far the stream
    // reaches now: symbols taken since the splitter last looked, or while
    // the blocks ended wait for room, may still end the open block short.)
    // Where the workers sum the input, every block's is kept until it is
    // written, the open block's from its start.
    uint64_t open = job->splitter.blockStart;
    const bool summed = job->buffer.crcOnWorkers;
    uint64_t from = summed || job->openReach <= open + STORED_REACH ? open : job->openReach;
    if (from < keep) keep = from;
    for (uint64_t n = job->blocksWritten; n < job->blocksMade; ++n) {
        const SplitBlock &b = job->blocks[n % BLOCK_RING].block;
        if (summed || b.inputLength <= STORED_REACH) {
            if (b.inputStart < keep) keep = b.inputStart;
            break;
        }
    }
    return keep;
}

}  // namespace

bool TellReports(SplitJob *job, uint64_t offset) {
    EntryInput *input = job->input;
    if (CancelRequested()) job->stopped = true;
    while (!job->stopped && job->reportFirst < job->reportCount && job->reportEnd[job->reportFirst] <= offset) {
        uint64_t taken = job->reportTaken[job->reportFirst++];
        if (job->hooks && job->hooks->progress && input->halt == 0) {
            input->halt = job->hooks->progress(input->hookContext, taken);
            job->reportsTold++;
        }
        if (input->halt != 0) {
            FailEngine(job->output, input->halt, nullptr);
            job->stopped = true;
        }
        // A cancel from a report (or from anywhere) ends the reports there,
        // as it ends the reads of a run on one thread.
        if (CancelRequested()) job->stopped = true;
    }
    return !job->stopped;
}

bool ReadIntoRing(SplitJob *job, uint32_t pieces) {
    SplitBuffer &b = job->buffer;
    if (b.ended) return false;
    uint64_t before = b.end;
    uint64_t limit = RingKeepFrom(job) + b.capacity;
    EntryInput *input = job->output->input;
    // The reports wait to be told.
    input->hooks = nullptr;
    while (pieces-- > 0 && !b.ended && b.end + SPLIT_HALF <= limit) {
        uint32_t room = SPLIT_HALF - static_cast<uint32_t>(b.end % SPLIT_HALF);
        b.front.store(b.end + room);
        uint16_t got = b.crcOnWorkers ? ReadSourceChunkWithoutCrc(input, RingSpace(b, b.end), static_cast<uint16_t>(room))
                                      : job->output->reader(input, RingSpace(b, b.end), static_cast<uint16_t>(room));
        if (got == 0 || got == READ_CHUNK_FAILED) {
            b.ended = true;
            break;
        }
        MirrorRing(b, b.end, got);
        b.end += got;
        // Told reports make room; a list still full (many short reads of a
        // pipe, or blocks too long to go out stored while the ring reads on)
        // grows: every report is told, none merged.
        if (job->reportCount == job->reportCapacity && job->reportFirst > 0) {
            uint32_t left = job->reportCount - job->reportFirst;
            std::memmove(job->reportEnd, job->reportEnd + job->reportFirst, left * sizeof(uint64_t));
            std::memmove(job->reportTaken, job->reportTaken + job->reportFirst, left * sizeof(uint64_t));
            job->reportCount = left;
            job->reportFirst = 0;
        }
        if (MeetsLimit(job, LIMIT_REPORTS, job->reportCount == job->reportCapacity && !GrowReports(job))) {
            // The read is kept (the input has moved on); the entry is
            // deflated again alone, which reads and reports it anew.
            input->hooks = job->hooks;
            return true;
        }
        job->reportEnd[job->reportCount] = b.end;
        job->reportTaken[job->reportCount] = input->taken;
        ++job->reportCount;
    }
    input->hooks = job->hooks;
    if (CancelRequested()) job->stopped = true;
    return b.end != before || b.ended;
}

uint64_t DeflateFromRing(SplitJob *job, uint16_t *flags) {
    DeflateEngine *e = job->output;
    EntryInput *input = e->input;
    InputReaderFunction reader = e->reader;
    SplitReader fromBuffer;
    AttachReader(e, &fromBuffer, &job->buffer, 0);
    fromBuffer.tell = TellFromReader;
    fromBuffer.tellContext = job;
    fromBuffer.source = input;
    fromBuffer.sourceReader = reader;
    // What the ring holds was read without its CRC.
    if (job->buffer.crcOnWorkers) input->crc = CrcOfRing(job->buffer, 0, job->buffer.end, input->crc);
    PrepareMatcher(e, job->level, flags);
    uint64_t size = DeflateStream(e);
    e->input = input;
    e->reader = reader;
    return size;
}
