// The archive "-": a new archive sent down standard output, read back by
// every independent reader, Java's ZipInputStream (which streams the archive
// and trusts its local headers) among them; and what "-" refuses.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli_helpers.h"
#include "support/test_support.h"

using clitest::PzipRun;
using clitest::Hex;

namespace {

#ifdef PZIP_TESTS_SANITIZED
#define SKIP_WHEN_SANITIZED() GTEST_SKIP() << "gigabytes of data: plain build only"
#else
#define SKIP_WHEN_SANITIZED() (void)0
#endif

std::string Pzip() { return std::string(PZIP_BINARY_DIR) + "/pzip"; }

// Runs pzip in directory with its standard output a pipe (drained into a
// file) and its standard input a pipe fed by the shell words input (such
// as "cat file"), or /dev/null. out holds the archive bytes.
PzipRun RunPzipToPipe(const std::string &directory, const std::vector<std::string> &args,
                      const std::string &input = "") {
    pztest::TempDir outputs;
    // Appended piece by piece: the compiler warns (wrongly) about a literal
    // put in front of a temporary string.
    std::string line = "cd ";
    auto add = [&line](const std::string &text) { line += text; };
    add(pztest::ShellQuote(directory));
    add(" && { ");
    add(input.empty() ? std::string(":") : input);
    add(" | env -u ZIPOPT ");
    add(pztest::ShellQuote(Pzip()));
    for (const std::string &arg : args) {
        add(" ");
        add(pztest::ShellQuote(arg));
    }
    add(" 2>");
    add(pztest::ShellQuote(outputs / "err"));
    add("; echo $? >");
    add(pztest::ShellQuote(outputs / "rc"));
    add("; } | cat >");
    add(pztest::ShellQuote(outputs / "out"));
    pztest::RunCommand(line);
    PzipRun run;
    std::string code = pztest::ReadFile(outputs / "rc");
    run.exitCode = code.empty() ? -1 : std::stoi(code);
    run.out = pztest::ReadFile(outputs / "out");
    run.err = pztest::ReadFile(outputs / "err");
    return run;
}

// The Java reader, compiled once for the test program.
std::string JavaClasses() {
    static pztest::TempDir classes;
    static bool compiled = false;
    if (!compiled) {
        std::string source = std::string(PZIP_SOURCE_DIR) + "/tests/cli/java/ReadZipStream.java";
        pztest::CommandResult made =
            pztest::RunCommand("javac -d " + pztest::ShellQuote(classes.path()) + " " + pztest::ShellQuote(source));
        EXPECT_EQ(made.exitCode, 0) << made.output;
        compiled = made.exitCode == 0;
    }
    return classes.path();
}

// What ZipInputStream reads from the archive sent through a pipe: one line
// per entry, "name-hex size crc-hex"; "" and a failure when it throws.
std::string ReadWithZipInputStream(const std::string &zipPath) {
    pztest::CommandResult result = pztest::RunCommand("cat " + pztest::ShellQuote(zipPath) + " | java -cp " +
                                                      pztest::ShellQuote(JavaClasses()) + " ReadZipStream");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.exitCode == 0 ? result.output : "";
}

// The line ReadZipStream prints for an entry of this name and data.
std::string JavaLine(const std::string &name, const std::string &data) {
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size()));
    char line[64];
    std::snprintf(line, sizeof line, " %zu %08lx\n", data.size(), static_cast<unsigned long>(crc));
    return Hex(name) + line;
}

// Each entry's name, method and general flags as Python's zipfile reads
// them from the central directory: "name method flags" lines.
std::map<std::string, std::string> MethodsAndFlags(const std::string &zipPath) {
    std::string script =
        "import sys, zipfile\n"
        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
        "    print(i.filename, i.compress_type, i.flag_bits & 8)\n";
    pztest::CommandResult result =
        pztest::RunCommand("python3 -c " + pztest::ShellQuote(script) + " " + pztest::ShellQuote(zipPath));
    std::map<std::string, std::string> found;
    std::istringstream lines(result.output);
    std::string name, method, flags;
    while (lines >> name >> method >> flags) found[name] = method + " " + flags;
    return found;
}

// Every reader passes the archive at zipPath.
void ExpectEveryReaderPasses(const std::string &zipPath) {
    EXPECT_EQ(pztest::CheckWithPython(zipPath), "");
    EXPECT_EQ(pztest::CheckWithUnzip(zipPath), "");
    EXPECT_EQ(pztest::CheckWith7z(zipPath), "");
    pztest::CommandResult listed = pztest::RunCommand("cat " + pztest::ShellQuote(zipPath) + " | bsdtar -tf - >/dev/null");
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
}

// A tree with a deflated text, a stored photo (by -n), an empty file, a
// folder and a larger text in it; the standard input gives a text too.
struct PipeTree {
    pztest::TempDir dir;
    std::map<std::string, std::string> files;  // stored name -> data
    std::string input;                         // what the standard input gives
    PipeTree() {
        files["t/a.txt"] = pztest::Text("lines of text ", 40);
        files["t/photo.jpg"] = pztest::RandomBytes(70000, 7);
        files["t/empty"] = "";
        files["t/sub/big.txt"] = pztest::Text("a longer text in a folder ", 12000);
        for (const auto &file : files) {
            pztest::MakeDirs(dir / file.first.substr(0, file.first.rfind('/')));
            pztest::WriteFile(dir / file.first, file.second);
        }
        input = pztest::Text("from the standard input ", 3000);
        pztest::WriteFile(dir / "input.txt", input);
    }
    PzipRun Run(const std::vector<std::string> &extra = {}) {
        std::vector<std::string> args = {"-r", "-n", ".jpg", "--stdin-name", "from/input.txt"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-", "t", "-"});
        return RunPzipToPipe(dir.path(), args, "cat input.txt");
    }
};

}  // namespace

TEST(PipeArchive, EveryReaderTakesTheStreamOfFilesFoldersAndStandardInput) {
    PipeTree tree;
    PzipRun run = tree.Run();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The stream ends with the end record: no summary line went into it.
    ASSERT_GT(run.out.size(), 22u);
    EXPECT_EQ(run.out.substr(run.out.size() - 22, 4), std::string("PK\x05\x06", 4));
    std::string zip = tree.dir / "sent.zip";
    pztest::WriteFile(zip, run.out);
    ExpectEveryReaderPasses(zip);

    // Stored entries carry their CRC and sizes ahead, deflated ones a data
    // descriptor; directories are stored.
    std::map<std::string, std::string> expected = {
        {"t/", "0 0"},        {"t/a.txt", "8 8"},        {"t/empty", "0 0"}, {"t/photo.jpg", "0 0"},
        {"t/sub/", "0 0"},    {"t/sub/big.txt", "8 8"},  {"from/input.txt", "8 8"}};
    EXPECT_EQ(MethodsAndFlags(zip), expected);

    std::string javaExpected;
    for (const char *name : {"t/", "t/a.txt", "t/empty", "t/photo.jpg", "t/sub/", "t/sub/big.txt"})
        javaExpected += JavaLine(name, tree.files.count(name) ? tree.files[name] : "");
    javaExpected += JavaLine("from/input.txt", tree.input);
    EXPECT_EQ(ReadWithZipInputStream(zip), javaExpected);

    // bsdtar extracts the stream from the pipe to the same files.
    pztest::TempDir out;
    pztest::CommandResult extracted = pztest::RunCommand("cat " + pztest::ShellQuote(zip) + " | bsdtar -xf - -C " +
                                                         pztest::ShellQuote(out.path()));
    ASSERT_EQ(extracted.exitCode, 0) << extracted.output;
    for (const auto &file : tree.files) EXPECT_EQ(pztest::ReadFile(out / file.first), file.second) << file.first;
    EXPECT_EQ(pztest::ReadFile(out / "from/input.txt"), tree.input);
}

TEST(PipeArchive, TheStreamIsTheSameAtEveryThreadCountAndToAFile) {
    PipeTree tree;
    PzipRun serial = tree.Run({"--threads", "1"});
    PzipRun threaded = tree.Run({"--threads", "4"});
    ASSERT_EQ(serial.exitCode, 0) << serial.err;
    ASSERT_EQ(threaded.exitCode, 0) << threaded.err;
    EXPECT_TRUE(serial.out == threaded.out);
    // Standard output redirected to a file is written the same way: never
    // positioned back, so the bytes do not depend on what it is.
    std::string line = "cd " + pztest::ShellQuote(tree.dir.path()) + " && env -u ZIPOPT " +
                       pztest::ShellQuote(Pzip()) +
                       " -r -n .jpg --stdin-name from/input.txt --threads 1 - t - <input.txt >file.zip";
    ASSERT_EQ(pztest::RunCommand(line).exitCode, 0);
    EXPECT_TRUE(pztest::ReadFile(tree.dir / "file.zip") == serial.out);
}

// What "-" cannot do is refused before a byte goes out, and nothing on disk
// changes (a move deletes no file).
TEST(PipeArchive, AnythingButANewArchiveIsRefused) {
    const std::string onlyNew = "standard output (-) takes only a new zip file";
    const std::string noStore = "zip -0 not supported for I/O on pipes or devices";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-u", "-", "a.txt"}, onlyNew}, {{"-f", "-", "a.txt"}, onlyNew}, {{"-d", "-", "a.txt"}, onlyNew},
        {{"-g", "-", "a.txt"}, onlyNew}, {{"-F", "-", "a.txt"}, onlyNew}, {{"-FF", "-", "a.txt"}, onlyNew},
        {{"-m", "-", "a.txt"}, onlyNew}, {{"-o", "-", "a.txt"}, onlyNew},
        // Standard input cannot be read twice to give a stored entry its
        // CRC ahead.
        {{"-0", "-", "a.txt", "-"}, noStore},
    };
    for (const Case &c : cases) {
        pztest::TempDir dir;
        pztest::WriteFile(dir / "a.txt", "kept");
        PzipRun run = RunPzipToPipe(dir.path(), c.args, "echo input");
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(run.exitCode, 16) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(pztest::ReadFile(dir / "a.txt"), "kept");
        EXPECT_FALSE(pztest::FileExists(dir / "-"));
        EXPECT_FALSE(pztest::FileExists(dir / "-.zip"));
    }
    // Standard input deflated is taken, and a file stored is measured first.
    pztest::TempDir dir;
    pztest::WriteFile(dir / "a.txt", "kept");
    PzipRun run = RunPzipToPipe(dir.path(), {"-0", "-", "a.txt"}, "echo input");
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

TEST(PipeArchive, ATerminalIsRefused) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "a.txt", "text");
    PzipRun run = clitest::RunPzipOnTerminal(dir.path(), {"-", "a.txt"});
    EXPECT_EQ(run.exitCode, 16);
    EXPECT_NE(run.out.find("standard output (-) is a terminal"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("PK"), std::string::npos);
}

// A file of 5 GiB (sparse, so it costs no disk) needs the zip64 forms: its
// size is known ahead, so its local header carries the zip64 field and its
// descriptor the 64-bit sizes.
TEST(PipeArchive, LargeSparseFileThroughPipe) {
    SKIP_WHEN_SANITIZED();
    pztest::TempDir dir;
    ASSERT_EQ(pztest::RunCommand("truncate -s 5G " + pztest::ShellQuote(dir / "big")).exitCode, 0);
    pztest::WriteFile(dir / "small.txt", "small");
    PzipRun run = RunPzipToPipe(dir.path(), {"-1", "-", "small.txt", "big", "-"}, "echo last");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string zip = dir / "sent.zip";
    pztest::WriteFile(zip, run.out);
    run.out.clear();
    ExpectEveryReaderPasses(zip);
    std::string java = ReadWithZipInputStream(zip);
    EXPECT_NE(java.find(Hex("big") + " 5368709120 "), std::string::npos) << java;
    EXPECT_NE(java.find(JavaLine("-", "last\n")), std::string::npos) << java;
    EXPECT_NE(java.find(JavaLine("small.txt", "small")), std::string::npos) << java;
}

// Standard input of 5 GiB: no zip64 field ahead (its size is unknown), the
// descriptor in its 64-bit form once the data has passed 4 GiB. Saved to a
// file, such an archive is read and updated like any other.
TEST(PipeArchive, LargeStandardInputThroughPipe) {
    SKIP_WHEN_SANITIZED();
    pztest::TempDir dir;
    pztest::WriteFile(dir / "after.txt", "after");
    PzipRun run = RunPzipToPipe(dir.path(), {"-1", "-", "-", "after.txt"}, "head -c 5368709121 /dev/zero");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string zip = dir / "sent.zip";
    pztest::WriteFile(zip, run.out);
    run.out.clear();
    ExpectEveryReaderPasses(zip);
    std::string java = ReadWithZipInputStream(zip);
    EXPECT_NE(java.find(Hex("-") + " 5368709121 "), std::string::npos) << java;
    EXPECT_NE(java.find(JavaLine("after.txt", "after")), std::string::npos) << java;

    pztest::WriteFile(dir / "later.txt", "later");
    PzipRun update = clitest::RunPzip(dir.path(), {"-q", "sent.zip", "later.txt"});
    ASSERT_EQ(update.exitCode, 0) << update.err;
    EXPECT_EQ(pztest::CheckWithUnzip(zip), "");
    EXPECT_EQ(pztest::CheckWith7z(zip), "");
    java = ReadWithZipInputStream(zip);
    EXPECT_NE(java.find(Hex("-") + " 5368709121 "), std::string::npos) << java;
    EXPECT_NE(java.find(JavaLine("later.txt", "later")), std::string::npos) << java;
}
