// Running build/pzip as a user would, and reading what it wrote, for the
// tests of the command.
#ifndef PZIP_TESTS_CLI_HELPERS_H
#define PZIP_TESTS_CLI_HELPERS_H

#include <set>
#include <string>
#include <vector>

namespace clitest {

struct PzipRun {
    int exitCode;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs build/pzip with args in directory, standard input from /dev/null,
// ZIPOPT and SOURCE_DATE_EPOCH unset. environment holds extra NAME=VALUE words.
PzipRun RunPzip(const std::string &directory, const std::vector<std::string> &args,
                const std::vector<std::string> &environment = {});

// The same as a user without privileges: as nobody when the tests run as
// root (root reads every file), else as the user. The directory and the
// files the command reads or writes must be open to that user.
PzipRun RunPzipUnprivileged(const std::string &directory, const std::vector<std::string> &args);
// False when the tests run as root and cannot change the user.
bool CanRunUnprivileged();

// Runs build/pzip with a pseudo-terminal as its standard input, output and
// error, and returns everything the terminal received and the exit code.
PzipRun RunPzipOnTerminal(const std::string &directory, const std::vector<std::string> &args);

// Bytes as lower-case hexadecimal digits, and back.
std::string Hex(const std::string &bytes);
std::string FromHex(const std::string &hex);

// One entry as Python's zipfile sees it.
struct EntryInfo {
    std::string name;
    int method;
    unsigned long long compressedSize, size;
    std::string data;
};
struct ArchiveInfo {
    bool readable = false;
    std::string comment;
    std::vector<EntryInfo> entries;
    std::vector<std::string> Names() const;
    const EntryInfo *Find(const std::string &name) const;
};
ArchiveInfo ReadArchiveInfo(const std::string &zipPath);
// The entry names of the archive, sorted.
std::vector<std::string> SortedNames(const std::string &archive);

// The functions include/pzip.h declares (its "PZIP_API ... Name(" lines).
std::set<std::string> DeclaredFunctions();

// Sets a file's modification time to the given local calendar day, noon.
void SetFileDay(const std::string &path, int year, int month, int day);

}  // namespace clitest

#endif
