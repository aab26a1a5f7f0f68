// An entry that leaves the split deflate part way, where one of the split's
// own records reaches its limit: its own engine deflates it again alone from
// the input's first byte, as a run on one thread does. The output the split
// has written already is the start of that run's output (the split writes
// exactly its bytes), so those bytes are not written again but checked to
// come out the same; and the progress reports the host has heard already are
// not told again. The host sees one run on one thread, with the same bytes
// and the same reports in the same order.
#include "deflate/split/split_job.h"
#include "platform/file_ops.h"

namespace {

bool WriteWatched(void *context, const uint8_t *data, size_t count) {
    SplitOutput *w = static_cast<SplitOutput *>(context);
    if (w->skipped < w->skip) {
        uint64_t left = w->skip - w->skipped;
        size_t n = count < left ? count : static_cast<size_t>(left);
        w->skippedCrc = UpdateCrc(w->skippedCrc, data, static_cast<uint32_t>(n));
        w->skipped += n;
        data += n;
        count -= n;
        if (w->skipped == w->skip && w->skippedCrc != w->crc) {
            w->differs = true;
            return false;
        }
        if (count == 0) return true;
    }
    if (!w->inner.write(w->inner.context, data, count)) return false;
    if (w->skip == 0) {
        w->crc = UpdateCrc(w->crc, data, static_cast<uint32_t>(count));
        w->written += count;
    }
    return true;
}

uint16_t RewindableWatched(void *context) {
    SplitOutput *w = static_cast<SplitOutput *>(context);
    return w->inner.rewindable(w->inner.context);
}

// The host's progress hook behind one that passes over the reports it has
// heard already.
struct ToldReports {
    const EntryHooks *hooks;
    void *context;
    uint64_t toPass;
};

int16_t ProgressOnce(void *context, uint64_t taken) {
    ToldReports *told = static_cast<ToldReports *>(context);
    if (told->toPass > 0) {
        --told->toPass;
        return 0;
    }
    return told->hooks->progress(told->context, taken);
}

void BinaryLineEnds(void *context) {
    ToldReports *told = static_cast<ToldReports *>(context);
    if (told->hooks->binaryLineEnds) told->hooks->binaryLineEnds(told->context);
}

const EntryHooks onceHooks = {ProgressOnce, BinaryLineEnds};

}  // namespace

void WatchOutput(DeflateEngine *e, SplitOutput *watch) {
    *watch = SplitOutput{};
    watch->inner = e->output;
    e->output = EntryOutput{watch, WriteWatched, RewindableWatched};
}

void UnwatchOutput(DeflateEngine *e, SplitOutput *watch) { e->output = watch->inner; }

uint64_t DeflateAgain(DeflateEngine *e, SplitOutput *watch, int16_t level, uint16_t *flags, uint16_t attributes,
                      uint16_t method, uint64_t reportsTold) {
    EntryInput *input = e->input;
    // Only an input that can be read again (not a pipe) can be deflated again.
    if (RewindInputFile(input->handle) != 0) {
        FailEngine(e, ERR_INCOMPLETE, "split deflate lost its place");
        return 0;
    }
    const EntryHooks *hooks = input->hooks;
    void *hookContext = input->hookContext;
    ToldReports told{hooks, hookContext, reportsTold};
    bool withHooks = hooks && hooks->progress;
    StartEntryInput(input, input->handle, input->lineEndMode, withHooks ? &onceHooks : hooks,
                    withHooks ? &told : hookContext);
    uint16_t *attributesOut = e->block.attributes;
    uint16_t *methodOut = e->block.method;
    *attributesOut = attributes;
    *methodOut = method;
    watch->skip = watch->written;
    watch->skipped = 0;
    watch->skippedCrc = 0;
    StartBitWriter(e, input, e->output);
    ct_init(e, level, attributesOut, methodOut);
    PrepareMatcher(e, level, flags);
    uint64_t size = DeflateStream(e);
    input->hooks = hooks;
    input->hookContext = hookContext;
    // Output that does not begin with what the split wrote (the file changed
    // between the two reads) cannot be mended here.
    if (watch->differs || (e->failure == 0 && watch->skipped < watch->skip)) {
        e->failure = ERR_INCOMPLETE;
        e->failureContext = "split deflate lost its place";
    }
    return size;
}
