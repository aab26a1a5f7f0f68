// A disk that fills while an entry's data goes onto the archive: whether the
// entry is stored or deflated, written by the run's thread or compressed
// ahead by a worker, the run ends with the same code and the same message,
// and leaves nothing behind.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "driver/pipeline_fixture.h"

namespace pipetest {
namespace {

struct LimitedRun {
    int code = -1;
    std::vector<std::string> texts;
};

// Runs the command in a child whose files may not grow past limit bytes
// (SIGXFSZ ignored, so that the write fails instead), and brings back its
// code and the messages the run sent (sent back as words ended by a 0).
LimitedRun RunOnFullDisk(ZipCommand command, uint64_t limit, int32_t threads) {
    int ends[2];
    if (pipe(ends) != 0) return {};
    pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        struct rlimit bound = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        setrlimit(RLIMIT_FSIZE, &bound);
        signal(SIGXFSZ, SIG_IGN);
        PZIPSetThreads(threads);
        std::string report;
        {
            pztest::MessageCatcher catcher;
            report = std::to_string(PZIP(&command));
            for (const std::string &text : catcher.texts) report += '\0' + text;
        }
        size_t sent = 0;
        while (sent < report.size()) {
            ssize_t n = write(ends[1], report.data() + sent, report.size() - sent);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(ends[1]);
    std::string report;
    char buffer[4096];
    ssize_t n;
    while ((n = read(ends[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<size_t>(n));
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    LimitedRun run;
    if (report.empty()) return run;
    size_t at = report.find('\0');
    run.code = std::stoi(report.substr(0, at));
    while (at != std::string::npos) {
        size_t next = report.find('\0', at + 1);
        run.texts.push_back(report.substr(at + 1, next == std::string::npos ? next : next - at - 1));
        at = next;
    }
    return run;
}

class WriteFailure : public PipelineTest {};

TEST_F(WriteFailure, StoredAndDeflatedEntriesGiveOneCodeAndMessage) {
    Write("small.txt", Text("a line of notes", 200), OLD_TIME);
    Write("big.bin", pztest::RandomBytes(900000, 17), OLD_TIME);
    Write("more.bin", pztest::RandomBytes(900000, 18), OLD_TIME);
    struct Case {
        const char *what;
        int16_t level;
        int32_t threads;
        const char *items;  // big.bin is the entry the disk fills in
    };
    const Case cases[] = {
        {"stored, one thread", 0, 1, "big.bin small.txt"},
        {"stored, one thread, after another entry", 0, 1, "small.txt big.bin"},
        {"stored, workers", 0, 4, "small.txt big.bin more.bin"},
        {"deflated, one thread", 6, 1, "big.bin small.txt"},
        {"deflated, one thread, after another entry", 6, 1, "small.txt big.bin"},
        {"deflated, workers", 6, 4, "small.txt big.bin more.bin"},
        {"deflated alone, workers", 6, 4, "big.bin"},
        {"fastest, workers", 1, 4, "small.txt big.bin more.bin"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZipCommand command = Command(PZIP_ADD, "out.zip", c.items);
        command.quietFlag = 0;
        command.compFactor = c.level;
        LimitedRun run = RunOnFullDisk(command, 400000, c.threads);
        EXPECT_EQ(run.code, ERR_WRITE);
        EXPECT_EQ(run.texts, std::vector<std::string>{"ZIP error: Output file write failure (was zipping big.bin)\n"});
        // A failed run leaves no archive and no temporary file.
        EXPECT_FALSE(pztest::FileExists(dir_ / "out.zip"));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 3);
    }
}

}  // namespace
}  // namespace pipetest
