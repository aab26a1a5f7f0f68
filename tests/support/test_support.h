// Helpers shared by every test program: temporary trees, files, running the
// independent archive readers, and catching the library's messages.
#ifndef PZIP_TEST_SUPPORT_H
#define PZIP_TEST_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

#include "pzip.h"

namespace pztest {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

// Writes bytes to path, creating the directories on the way.
void WriteFile(const std::string &path, const std::string &bytes);
std::string ReadFile(const std::string &path);
bool FileExists(const std::string &path);
void MakeDirs(const std::string &path);
// Seeded pseudo-random bytes, the same for the same seed.
std::string RandomBytes(size_t count, uint32_t seed);
// repeat lines of word and a number that wanders: text that compresses, and
// whose lines are not all the same.
std::string Text(const std::string &word, int repeat);
// True when one of the texts holds part.
bool Contains(const std::vector<std::string> &texts, const std::string &part);

// A time on the local clock (daylight saving as the time zone has it on
// that day) as the file system's seconds.
time_t LocalTime(int year, int month, int day, int hour, int minute, int second);

// Sets TZ for the life of the object, and puts the old setting back.
class TimeZone {
public:
    explicit TimeZone(const char *zone);
    ~TimeZone();
    TimeZone(const TimeZone &) = delete;
    TimeZone &operator=(const TimeZone &) = delete;

private:
    bool hadOld_;
    std::string old_;
};
// Two file times a year apart, for an older and a newer file.
extern const time_t OLD_TIME;
extern const time_t NEW_TIME;

// A readable name that stays the same from build to build for row index of
// a table of cases, for INSTANTIATE_TEST_SUITE_P's name generator: the row
// number, then each part with its punctuation spelled out ("[!x]" gives
// open_not_x_close, bytes from 0x80 on their hex), so that "ctest -R" can
// pick one case by its name.
std::string CaseName(size_t index, std::initializer_list<std::string> parts);

struct CommandResult {
    int exitCode;
    std::string output;  // standard output and standard error together
};
// Runs a shell command line and collects what it prints.
CommandResult RunCommand(const std::string &commandLine);
// Quotes a text for a shell command line.
std::string ShellQuote(const std::string &text);

// The independent readers. Each returns "" when the archive passes and what
// the reader said otherwise.
std::string CheckWithPython(const std::string &zipPath);   // zipfile.testzip()
std::string CheckWith7z(const std::string &zipPath);       // 7z t
std::string CheckWithUnzip(const std::string &zipPath);    // unzip -t
std::string CheckWithBsdtar(const std::string &zipPath);   // bsdtar -tf, then a full read
// Names and contents of every entry as Python's zipfile reads them.
struct ReadEntry {
    std::string name;
    std::string data;
};
std::vector<ReadEntry> ReadWithPython(const std::string &zipPath);

// A command record of the current size for an add at level 6 on archive
// (which may be null); every other field 0.
inline ZipCommand MakeRecord(const char *archive) {
    ZipCommand command{};
    command.recordSize = sizeof(ZipCommand);
    command.Function = PZIP_ADD;
    command.compFactor = 6;
    command.lpszZIPFile = archive;
    return command;
}

// Collects every message the library shows while the object lives.
class MessageCatcher {
public:
    MessageCatcher();
    ~MessageCatcher();
    std::vector<std::string> texts;
    std::vector<std::string> captions;
};

// Runs the command in a forked child whose files may not grow past limit
// bytes, SIGXFSZ ignored so that the write fails instead: a full disk for
// one run. Returns the run's code, or -1 when the child did not exit.
int RunWithFileSizeLimit(ZipCommand command, uint64_t limit);

// pzip started with these arguments after "pzip", its standard input a pipe
// into which firstBytes have been written when this returns (the pipe holds
// far less, so the run has read most of them by then). The pipe stays open.
struct PipedPzip {
    int pid;
    int input;  // the pipe's end to write to
};
PipedPzip StartPzipOnPipe(const std::vector<std::string> &arguments, const std::string &firstBytes);
// Waits for it to end, then closes the pipe; the wait status.
int WaitForPipedPzip(const PipedPzip &run);

}  // namespace pztest

#endif
