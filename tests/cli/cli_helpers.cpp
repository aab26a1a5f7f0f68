// Running the command under test with its outputs caught apart, on a
// terminal when asked, and reading archives through Python's zipfile.
#include "cli_helpers.h"

#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <sstream>

#include "support/test_support.h"

namespace clitest {

namespace {

std::string Pzip() { return std::string(PZIP_BINARY_DIR) + "/pzip"; }

}  // namespace

// Iterating as unsigned char matters: through a signed char, byte 0x80 would reach "%02x" as
// ffffff80 and be cut to "ff". The buffer holds the two digits and the terminator.
std::string Hex(const std::string &bytes) {
    std::string hex;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    return hex;
}

// Takes the digits in pairs, so "4a6f" gives "Jo". An odd last digit is dropped, an empty string
// gives an empty one, and std::stoi throws on a pair that doesn't start with a hex digit.
std::string FromHex(const std::string &hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

namespace {

// runner: words put before the command (such as a change of user).
PzipRun RunPzipThrough(const std::string &runner, const std::string &directory,
                       const std::vector<std::string> &args, const std::vector<std::string> &environment) {
    pztest::TempDir outputs;
    // The user the command may run as must reach what it writes there.
    chmod(outputs.path().c_str(), 0777);
    // Appended piece by piece: the compiler warns (wrongly) about a literal
    // put in front of a temporary string.
    std::string line = "cd ";
    line += pztest::ShellQuote(directory);
    // Drops what the test's own environment sets for these two; the settings that follow can still
    // set them again for one run.
    line += " && env -u ZIPOPT -u SOURCE_DATE_EPOCH";
    auto addWord = [&line](const std::string &word) {
        line += ' ';
        line += pztest::ShellQuote(word);
    };
    for (const std::string &setting : environment) addWord(setting);
    line += ' ';
    // Left unquoted so that the shell splits it into words; when empty it adds nothing. It has to
    // come after the settings, since env takes the first word without "=" as the command.
    line += runner;
    addWord(Pzip());
    for (const std::string &arg : args) addWord(arg);
    // With no input to read, a prompt meets end of file at once instead of holding up the test.
    line += " </dev/null >";
    line += pztest::ShellQuote(outputs / "out");
    line += " 2>";
    line += pztest::ShellQuote(outputs / "err");
    int status = std::system(line.c_str());
    PzipRun run;
    // -1 stands for a shell that did not exit normally, and for a failure of std::system itself.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = pztest::ReadFile(outputs / "out");
    run.err = pztest::ReadFile(outputs / "err");
    return run;
}

}  // namespace

PzipRun RunPzip(const std::string &directory, const std::vector<std::string> &args,
                const std::vector<std::string> &environment) {
    return RunPzipThrough("", directory, args, environment);
}

// Tests ask this before RunPzipUnprivileged, which doesn't check for itself: only root needs
// setpriv to step down.
bool CanRunUnprivileged() {
    return geteuid() != 0 || pztest::RunCommand("command -v setpriv").exitCode == 0;
}

PzipRun RunPzipUnprivileged(const std::string &directory, const std::vector<std::string> &args) {
    std::string runner = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
    return RunPzipThrough(runner, directory, args, {});
}

// The terminal is the child's input, output and error at once, so both outputs arrive mixed in
// out, and err stays empty unless forkpty fails.
PzipRun RunPzipOnTerminal(const std::string &directory, const std::vector<std::string> &args) {
    std::vector<std::string> words = {Pzip()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // These pointers lead into words, which must not change until execv has used them.
    for (std::string &word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = 100;
    int master = -1;
    pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child < 0) return {-1, "", "forkpty failed"};
    if (child == 0) {
        // _exit, because the child is a copy of the test process and must not run its exit
        // handlers or flush its buffers a second time.
        if (chdir(directory.c_str()) != 0) _exit(127);
        unsetenv("ZIPOPT");
        execv(argv[0], argv.data());
        _exit(127);
    }
    PzipRun run{-1, "", ""};
    char buffer[4096];
    // Read to the end before waiting: a child blocked on a full terminal buffer would never exit.
    for (;;) {
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once the child has closed the terminal
        run.out.append(buffer, static_cast<size_t>(got));
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(master);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::vector<std::string> ArchiveInfo::Names() const {
    std::vector<std::string> names;
    for (const EntryInfo &entry : entries) names.push_back(entry.name);
    return names;
}

// The first entry of that name, or null. The pointer leads into entries, so the ArchiveInfo has to
// outlive it.
const EntryInfo *ArchiveInfo::Find(const std::string &name) const {
    for (const EntryInfo &entry : entries)
        if (entry.name == name) return &entry;
    return nullptr;
}

ArchiveInfo ReadArchiveInfo(const std::string &zipPath) {
    // Hex keeps spaces and line breaks in names and data from splitting the words read back below,
    // and "-" holds the place of an empty value, which >> would skip. Encoding by flag 0x800
    // undoes zipfile's decoding, giving the stored name bytes. Reading each entry also checks its
    // CRC, so one damaged entry fails the whole listing.
    std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
        "    print('C', z.comment.hex() or '-')\n"
        "    for i in z.infolist():\n"
        "        n = i.filename.encode('cp437' if not i.flag_bits & 0x800 else 'utf-8')\n"
        "        print('E', i.compress_type, i.compress_size, i.file_size, n.hex() or '-',\n"
        "              z.read(i).hex() or '-')\n";
    pztest::CommandResult result = pztest::RunCommand(
        "python3 -c " + pztest::ShellQuote(script) + " " + pztest::ShellQuote(zipPath) +
        " 2>/dev/null");
    ArchiveInfo info;
    if (result.exitCode != 0) return info;
    info.readable = true;
    std::istringstream lines(result.output);
    std::string kind;
    while (lines >> kind) {
        std::string hex;
        if (kind == "C") {
            lines >> hex;
            info.comment = hex == "-" ? "" : FromHex(hex);
            continue;
        }
        EntryInfo entry;
        std::string name, data;
        lines >> entry.method >> entry.compressedSize >> entry.size >> name >> data;
        entry.name = name == "-" ? "" : FromHex(name);
        entry.data = data == "-" ? "" : FromHex(data);
        info.entries.push_back(entry);
    }
    return info;
}

// Works line by line, so a name is found only if it and its "(" stand on the line that begins with
// PZIP_API.
std::set<std::string> DeclaredFunctions() {
    std::string header = pztest::ReadFile(std::string(PZIP_SOURCE_DIR) + "/include/pzip.h");
    std::set<std::string> names;
    // A declaration line "PZIP_API <result type> Name(...": the name is the
    // word before the first "(".
    std::regex declaration(R"(^PZIP_API\s[^(]*?\b([A-Za-z_][A-Za-z0-9_]*)\s*\()");
    std::istringstream lines(header);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line))
        if (std::regex_search(line, match, declaration)) names.insert(match[1]);
    return names;
}

// Noon local time leaves the date unchanged if the hour shifts a little.
void SetFileDay(const std::string &path, int year, int month, int day) {
    struct utimbuf times;
    times.actime = times.modtime = pztest::LocalTime(year, month, day, 12, 0, 0);
    utime(path.c_str(), &times);
}

// For comparisons that don't depend on archive order; duplicates stay, and an unreadable archive
// gives an empty list just as an empty one does.
std::vector<std::string> SortedNames(const std::string &archive) {
    std::vector<std::string> names = ReadArchiveInfo(archive).Names();
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace clitest
