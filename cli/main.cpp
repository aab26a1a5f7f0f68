// pzip: the command-line host of the library. It reads its options into the
// command record, runs it through PZIPNames (so that names keep their
// spaces), shows the library's messages and progress on standard error, and
// prints a summary of the finished archive on standard output. The exit
// status is the library's response code. SIGINT, SIGTERM and SIGHUP cancel
// the run, which then ends with 9 and leaves the archive as it was; they are
// caught from the start, and one that comes before the run begins is kept
// for it.
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "command.h"
#include "names_list.h"
#include "options.h"
#include "progress.h"
#include "pzip.h"
#include "responses.h"

namespace {

// Every message of the library becomes one "pzip: " line (or several, when
// the text holds line ends of its own).
void ShowMessage(const char *, const char *text, void *) {
    HideProgress();
    std::string rest = text ? text : "";
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string line = rest.substr(0, end);
        rest = end == std::string::npos ? "" : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) std::fprintf(stderr, "pzip: %s\n", PrintableText(line.c_str()).c_str());
    }
    std::fflush(stderr);
}

volatile sig_atomic_t signalSeen = 0;

void CancelOnSignal(int) {
    signalSeen = 1;
    PZIPCancel();
}

// The first of these signals cancels the run; a second one has its usual
// effect. They are caught before anything else is done, and the library
// keeps a cancel that comes before the run begins for that run, so that no
// signal is lost in the moment before it starts. A signal that was ignored
// when pzip started (nohup, a background job of a script) stays ignored.
// Without SA_RESTART a read that waits on a pipe returns, so that the
// library sees the cancel at once. A file-size limit makes writes fail (the
// run ends with a code and leaves the archive as it was) instead of killing
// the process.
void CatchSignals() {
    PZIPKeepNextCancel();
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = CancelOnSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous;
        if (sigaction(signalNumber, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signalNumber, &action, nullptr);
    }
    signal(SIGXFSZ, SIG_IGN);
}

int EndWith(int code) {
    if (code != 0) {
        const char *text = ResponseTextOf(code);
        if (*text) std::fprintf(stderr, "pzip: code %d: %s\n", code, text);
        else std::fprintf(stderr, "pzip: code %d\n", code);
    }
    return code;
}

void PrintSummary(const std::string &shownName, const std::string &path) {
    // Update and freshen succeed without writing anything when there is no
    // archive yet; the library has said so already.
    struct stat status;
    if (stat(path.c_str(), &status) != 0 && errno == ENOENT) return;
    PzArchiveSummary summary;
    int16_t code = PZIPSummarize(path.c_str(), &summary);
    if (code != 0) {
        std::fprintf(stderr, "pzip: cannot read %s for its summary: %s\n",
                     PrintableText(shownName.c_str()).c_str(), ResponseTextOf(code));
        return;
    }
    std::printf("%s: %u %s, %llu bytes uncompressed, archive %llu bytes\n",
                PrintableText(shownName.c_str()).c_str(), summary.entryCount,
                summary.entryCount == 1 ? "entry" : "entries",
                static_cast<unsigned long long>(summary.uncompressedBytes),
                static_cast<unsigned long long>(summary.archiveBytes));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    CatchSignals();
    CliOptions options;
    std::string error;
    switch (ParseCommandLine(argc, argv, &options, &error)) {
    case PARSE_HELP:
        PrintUsage(stdout);
        return 0;
    case PARSE_VERSION:
        std::printf("pzip (Pelkorn ZIP) %s\n", PZIPVersion());
        return 0;
    case PARSE_ERROR:
        std::fprintf(stderr, "pzip: %s\n", PrintableText(error.c_str()).c_str());
        PrintUsageHint(stderr);
        return EndWith(ERR_ARGUMENTS);
    case PARSE_RUN:
        break;
    }
    if (!options.hasArchive) {
        std::fprintf(stderr, "pzip: no archive named\n");
        PrintUsageHint(stderr);
        return EndWith(ERR_NOTHING_TO_DO);
    }

    // The names of --names-from follow those of the command line; every
    // name of the run is then a plain name.
    if (options.nullSeparated && !options.hasNamesFrom) {
        std::fprintf(stderr, "pzip: option --null goes with --names-from\n");
        PrintUsageHint(stderr);
        return EndWith(ERR_ARGUMENTS);
    }
    if (options.hasNamesFrom) {
        int16_t listed = ReadNamesList(options.namesFrom, options.nullSeparated, &options.names, &error);
        if (listed != 0) {
            std::fprintf(stderr, "pzip: %s\n", PrintableText(error.c_str()).c_str());
            return EndWith(listed);
        }
        bool dashNamed = false;
        for (const std::string &name : options.names) dashNamed = dashNamed || name == "-";
        if (options.namesFrom == "-" && dashNamed) {
            std::fprintf(stderr, "pzip: the standard input cannot give both the names (--names-from -) and "
                                 "the entry '-'\n");
            return EndWith(ERR_ARGUMENTS);
        }
        PZIPSetOption("plain-names", "1");
    }

    for (const CliOptions::Setting &setting : options.settings) {
        if (PZIPSetOption(setting.name.c_str(), setting.value.c_str()) == PZIP_OK) continue;
        std::fprintf(stderr, "pzip: option %s does not take '%s'\n", setting.word.c_str(),
                     PrintableText(setting.value.c_str()).c_str());
        PrintUsageHint(stderr);
        return EndWith(ERR_ARGUMENTS);
    }

    ZipCommand command;
    CommandTexts texts;
    if (!BuildCommand(options, &command, &texts, &error)) {
        std::fprintf(stderr, "pzip: %s\n", PrintableText(error.c_str()).c_str());
        return EndWith(ERR_ARGUMENTS);
    }
    std::string archiveFile = ArchiveFileName(options.archive);
    std::string archivePath = ArchiveFileName(texts.archive);

    StartProgress(!options.quiet);
    if (ProgressIsShown()) {
        command.lpMajorStatus = ReportItem;
        command.lpMinorStatus = ReportFilePercent;
    }
    PZIPSetMessageHandler(ShowMessage, nullptr);
    PZIPSetThreads(options.threads);
    // A signal seen by now ends pzip here; one that comes from here on is
    // kept for the run.
    int16_t code = signalSeen ? static_cast<int16_t>(ERR_INTERRUPTED)
                              : PZIPNames(&command, texts.namePointers.data(),
                                          static_cast<int32_t>(texts.namePointers.size()));
    StopProgress();
    PZIPSetMessageHandler(nullptr, nullptr);

    if ((code == ERR_UNEXPECTED_EOF || code == ERR_STRUCTURE) && options.fixCount == 0 &&
        !options.quiet)
        std::fprintf(stderr, "pzip: the archive looks damaged: -F or -FF rebuilds it from its entries\n");

    // 18 still leaves a finished archive: only some files could not be read.
    // An archive sent to standard output has no summary: it would go into
    // the archive's stream.
    if ((code == 0 || code == ERR_NOT_FOUND) && !options.quiet && options.archive != "-")
        PrintSummary(archiveFile, archivePath);
    int status = code >= 0 && code <= 255 ? code : static_cast<int>(ERR_LOGIC);
    return EndWith(status);
}
