// Temporary trees, file helpers, the independent readers and the message
// catcher used by the tests.
#include "support/test_support.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pztest {

// An empty TMPDIR counts as unset. mkdtemp writes the final letters over the X's, so it needs a
// writable buffer with its own closing zero, not the string's constant text.
TempDir::TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pztest.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

// A destructor must not throw, so every call takes an error code and a failed clean-up is passed
// over in silence.
TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave read-only files or directories behind.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    // The root gets its permissions before the iterator opens it, and each directory gets them
    // before the next increment goes down into it; otherwise a closed directory could not be
    // listed or emptied.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Links are left alone because changing permissions follows them and could alter a
        // directory outside the tree. Plain files need no change: removing one takes write
        // permission on its directory.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

// The number makes neighbouring lines differ while the text stays the same on every run: the lines
// end in 0, 13, 26, 10 and so on, and the series repeats after 29 lines.
std::string Text(const std::string &word, int repeat) {
    std::string text;
    for (int i = 0; i < repeat; ++i) text += word + " " + std::to_string(i * 13 % 29) + "\n";
    return text;
}

bool Contains(const std::vector<std::string> &texts, const std::string &part) {
    for (const std::string &text : texts)
        if (text.find(part) != std::string::npos) return true;
    return false;
}

// The old value is copied, since setenv may invalidate the pointer from getenv. tzset makes the
// time functions take up the new zone.
TimeZone::TimeZone(const char *zone) {
    const char *old = getenv("TZ");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
}

// A variable that was unset is removed again and not set to an empty text, which would be a
// different setting. Nested objects restore correctly because they are destroyed in reverse order.
TimeZone::~TimeZone() {
    if (hadOld_)
        setenv("TZ", old_.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// mktime counts years from 1900 and months from 0, so June 2015 becomes 115 and 5. The -1 lets it
// work out itself whether daylight saving time applies.
time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm parts = {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    parts.tm_isdst = -1;
    return mktime(&parts);
}

// Both moments are worked out once at program start, in the zone then in force. Under a TimeZone
// object they are still the same instants but may show another clock time.
const time_t OLD_TIME = LocalTime(2015, 6, 1, 12, 0, 0);
const time_t NEW_TIME = LocalTime(2016, 6, 1, 12, 0, 0);

namespace {

// The words for the characters of names and patterns that a test name
// cannot hold.
const char *SpelledCharacter(char c) {
    switch (c) {
    case '*': return "star";
    case '?': return "any";
    case '[': return "open";
    case ']': return "close";
    case '!': return "not";
    case '^': return "caret";
    case '-': return "dash";
    case '.': return "dot";
    case '/': return "slash";
    case '\\': return "backslash";
    case ':': return "colon";
    case ' ': return "space";
    case '_': return "underscore";
    default: return nullptr;
    }
}

// Spells a text with letters, digits and underscores only, as test names require: "a*.c" becomes
// a_star_dot_c. Letters and digits in a row stay together, and an empty text gets a word of its
// own so that the part does not vanish.
std::string SpelledPart(const std::string &part) {
    if (part.empty()) return "empty";
    std::string name;
    bool inWord = false;   // the last thing added was letters or digits
    auto addWord = [&](const std::string &word) {
        if (!name.empty()) name += '_';
        name += word;
        inWord = false;
    };
    for (char c : part) {
        // isalnum is undefined for negative values, which a plain char may hold. Bytes from 0x80
        // up are written in hexadecimal whatever the locale says, so 0xE4 becomes xE4.
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && std::isalnum(byte)) {
            if (!inWord && !name.empty()) name += '_';
            name += c;
            inWord = true;
        } else if (const char *word = SpelledCharacter(c)) {
            addWord(word);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "x%02X", byte);
            addWord(hex);
        }
    }
    return name;
}

}  // namespace

// Index 2 with "abc" and "ABC" gives 02__abc__ABC. Different texts can spell alike, as "*" and
// "star" do, so uniqueness rests on the index.
std::string CaseName(size_t index, std::initializer_list<std::string> parts) {
    char number[16];
    std::snprintf(number, sizeof number, "%02zu", index);
    std::string name = number;
    for (const std::string &part : parts) name += "__" + SpelledPart(part);
    return name;
}

void MakeDirs(const std::string &path) { std::filesystem::create_directories(path); }

void WriteFile(const std::string &path, const std::string &bytes) {
    auto parent = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent, for which there is nothing to create.
    if (!parent.empty()) std::filesystem::create_directories(parent);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// lstat looks at the link itself, so a dangling link counts as existing.
bool FileExists(const std::string &path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// A small shift generator, so one seed gives the same bytes on every machine. The 1 added keeps
// seed 0 from starting at state 0, which the shifts could never leave.
std::string RandomBytes(size_t count, uint32_t seed) {
    std::string bytes(count, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<char>(state & 0xFF);
    }
    return bytes;
}

// Inside single quotes the shell takes everything literally except the quote itself. That one
// closes the text, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

CommandResult RunCommand(const std::string &commandLine) {
    // The parentheses make the redirection cover the whole line, so a command joined with && has
    // the error output of both halves caught.
    std::string full = "(" + commandLine + ") 2>&1";
    FILE *pipe = popen(full.c_str(), "r");
    if (!pipe) return {-1, "popen failed"};
    std::string output;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    int status = pclose(pipe);
    // A shell ended by a signal has no exit code and is reported as -1, like a pipe that could not
    // be opened.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return {code, output};
}

namespace {
// Empty means success, so a test can compare with "" and a failure shows the tool's own output.
std::string Verdict(const CommandResult &result) {
    if (result.exitCode == 0) return "";
    return "exit " + std::to_string(result.exitCode) + ": " + result.output;
}
}  // namespace

// testzip reads every entry and returns the first bad name, or None. The path goes in as an
// argument and not into the script, so it needs quoting for the shell only.
std::string CheckWithPython(const std::string &zipPath) {
    std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "bad = z.testzip()\n"
        "if bad is not None:\n"
        "    print('bad entry', bad); sys.exit(1)\n";
    return Verdict(RunCommand("python3 -c " + ShellQuote(script) + " " + ShellQuote(zipPath)));
}

std::string CheckWith7z(const std::string &zipPath) {
    return Verdict(RunCommand("7z t -bd " + ShellQuote(zipPath)));
}

std::string CheckWithUnzip(const std::string &zipPath) {
    return Verdict(RunCommand("unzip -tq " + ShellQuote(zipPath)));
}

// Listing and extracting are both run, and the first to fail decides the result. Only standard
// output is thrown away, so error messages still reach the verdict.
std::string CheckWithBsdtar(const std::string &zipPath) {
    return Verdict(RunCommand("bsdtar -tf " + ShellQuote(zipPath) + " >/dev/null && bsdtar -xOf " +
                              ShellQuote(zipPath) + " >/dev/null"));
}

// Names are turned back into bytes by the entry's UTF-8 flag, so a test compares what the archive
// holds and not Python's decoded text.
std::vector<ReadEntry> ReadWithPython(const std::string &zipPath) {
    // Each entry as: name length, name, data length, data (lengths in decimal
    // on their own lines) so that any bytes survive.
    std::string script =
        "import sys, zipfile\n"
        "out = sys.stdout.buffer\n"
        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
        "    for i in z.infolist():\n"
        "        n = i.filename.encode('cp437' if not i.flag_bits & 0x800 else 'utf-8', 'surrogateescape')\n"
        "        d = z.read(i)\n"
        "        out.write(b'%d\\n' % len(n) + n + b'%d\\n' % len(d) + d)\n";
    // Error output is dropped here, because RunCommand would otherwise mix it into the data and
    // upset the lengths.
    CommandResult result =
        RunCommand("python3 -c " + ShellQuote(script) + " " + ShellQuote(zipPath) + " 2>/dev/null");
    std::vector<ReadEntry> entries;
    // A failed read gives the same empty list as an archive without entries.
    if (result.exitCode != 0) return entries;
    const std::string &s = result.output;
    size_t at = 0;
    // Reads one decimal line and moves past its line end. With no line end left it returns false,
    // which ends the loop without adding a half-read entry.
    auto readLength = [&](size_t &length) {
        size_t end = s.find('\n', at);
        if (end == std::string::npos) return false;
        length = std::stoul(s.substr(at, end - at));
        at = end + 1;
        return true;
    };
    while (at < s.size()) {
        size_t length;
        ReadEntry entry;
        if (!readLength(length)) break;
        // Taken by length and not up to a line end: "3\na.c1\nx" gives the name a.c and the data
        // x, and both may hold line ends themselves.
        entry.name = s.substr(at, length);
        at += length;
        if (!readLength(length)) break;
        entry.data = s.substr(at, length);
        at += length;
        entries.push_back(entry);
    }
    return entries;
}

namespace {
void CatchMessage(const char *caption, const char *text, void *context) {
    auto *catcher = static_cast<MessageCatcher *>(context);
    // Both texts are copied into strings, so they can be read after the call that raised the
    // message has returned.
    catcher->captions.push_back(caption);
    catcher->texts.push_back(text);
}
}  // namespace

// There is one handler for the process, and it holds this object's address. A second catcher takes
// over from the first, and its end clears the handler without restoring the earlier one.
MessageCatcher::MessageCatcher() { PZIPSetMessageHandler(CatchMessage, this); }
MessageCatcher::~MessageCatcher() { PZIPSetMessageHandler(nullptr, nullptr); }

// The limit and the ignored signal belong to the forked child, so the test process can go on
// writing files of any size.
int RunWithFileSizeLimit(ZipCommand command, uint64_t limit) {
    pid_t child = fork();
    if (child == 0) {
        struct rlimit bound = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        setrlimit(RLIMIT_FSIZE, &bound);
        // By default this signal ends the process when the limit is passed. Ignored, the write
        // fails with an error instead, and the code under test has to deal with it.
        signal(SIGXFSZ, SIG_IGN);
        // _exit skips the exit handlers and buffered output inherited from the test process. Only
        // the low eight bits of the result reach the parent.
        _exit(PZIP(&command));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PipedPzip StartPzipOnPipe(const std::vector<std::string> &arguments, const std::string &firstBytes) {
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
    std::string pzip = std::string(PZIP_BINARY_DIR) + "/pzip";
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("pzip"));
    // execv wants pointers to non-const characters but does not write through them. They point
    // into the caller's strings, which outlive the fork.
    for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        dup2(ends[0], 0);
        close(ends[0]);
        // The child must give up its copy of the write end, or its own open handle would keep it
        // from ever seeing the end of its input.
        close(ends[1]);
        execv(pzip.c_str(), argv.data());
        // Reached only when execv fails; 127 is what a shell gives for a command it cannot run.
        _exit(127);
    }
    close(ends[0]);
    size_t written = 0;
    // A pipe may take fewer bytes than offered, so writing goes on from where the last call
    // stopped.
    while (written < firstBytes.size()) {
        ssize_t done = write(ends[1], firstBytes.data() + written, firstBytes.size() - written);
        if (done <= 0) break;
        written += static_cast<size_t>(done);
    }
    // The write end stays open, so after the first bytes the program finds its input waiting and
    // not ended. The caller now owns the handle and passes it to WaitForPipedPzip.
    return PipedPzip{child, ends[1]};
}

// The input is closed only after the child has ended, so the program must finish without waiting
// for the end of its input. The result is the raw wait status, to be taken apart with WIFEXITED
// and its relatives.
int WaitForPipedPzip(const PipedPzip &run) {
    int status = 0;
    waitpid(run.pid, &status, 0);
    close(run.input);
    return status;
}

}  // namespace pztest
