// The archive named "-": a new archive written to standard output, front to
// back, with no temporary file. Nothing is ever positioned back, so deflated
// entries end in data descriptors and stored ones are measured before they
// are written (see write_entry.cpp). A run that fails midway has already
// sent part of the archive: the reader of the pipe sees an archive cut short
// (no central directory), and the run's code says why.
#include <unistd.h>

#include <cstring>

#include "deflate/deflate.h"
#include "driver/entry_writer.h"
#include "driver/pipeline_internal.h"
#include "platform/file_ops.h"
#include "run_state.h"

namespace {

// The stream buffer of standard output, as for a temporary archive.
constexpr size_t STREAM_BUFFER = 65536;

}  // namespace

bool IsStreamArchive() { return runState.archiveName && std::strcmp(runState.archiveName, "-") == 0; }

int16_t CheckStreamArchive() {
    // Each of these needs an archive file: an old one to read, to grow or
    // to repair, files to delete once the archive is known to be kept, or
    // a file to give a time.
    if (runState.action != ACTION_ADD || runState.growInPlace || runState.fixLevel != 0 || runState.moveFiles ||
        runState.oldAsLatest)
        return FailPipeline(ERR_ARGUMENTS,
                            "standard output (-) takes only a new zip file: no -u, -f, -d, -g, -F, -m or -o");
    if (isatty(STDOUT_FILENO))
        return FailPipeline(ERR_ARGUMENTS, "standard output (-) is a terminal: send the zip file to a file or a pipe");
    return 0;
}

int16_t OpenStreamArchive() {
    // Standard input cannot be read twice: stored, it would need a data
    // descriptor, which readers that stream the archive refuse after
    // stored data. The run stops before it writes anything.
    EntrySettings settings = CurrentEntrySettings();
    for (FoundFile *record = runState.foundList; record; record = record->next)
        if (std::strcmp(record->externalName, "-") == 0 && IsStoredBySettings(settings, record->externalName))
            return FailPipeline(ERR_ARGUMENTS, "zip -0 not supported for I/O on pipes or devices");
    runState.outputFile = OpenStream("-", "wb");
    if (!runState.outputFile) return FailPipeline(ERR_MEMORY, "-");
    if (SetStreamBuffer(runState.outputFile, STREAM_BUFFER) != 0) return FailPipeline(ERR_MEMORY, "-");
    runState.outputOffset = 0;
    return 0;
}

int16_t CloseStreamArchive() {
    Stream *stream = runState.outputFile;
    runState.outputFile = nullptr;
    bool failed = FlushStream(stream) != 0 || StreamHasError(stream);
    // Written out whole, the archive is the reader's: what closing the copy
    // of the handle says cannot take it back.
    CloseStream(stream);
    if (failed) return FailPipeline(ERR_WRITE, "-");
    return 0;
}
