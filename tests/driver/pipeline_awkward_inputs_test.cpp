// Whole runs and single entries in the corners a user meets: names given
// together with include patterns, an old entry whose file turns into
// something that cannot be read, entries written to a stream that cannot be
// repositioned, and awkward names and files.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <thread>

#include "api/api.h"
#include "archive/archive.h"
#include "deflate/deflate.h"
#include "driver/entry_writer.h"
#include "driver/pipeline_fixture.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "run_state.h"
#include "select/select.h"

namespace pipetest {
namespace {

// The 46-byte fixed part of every central header, by entry name.
std::map<std::string, std::string> CentralHeaders(const std::string &bytes) {
    std::map<std::string, std::string> headers;
    RawArchive archive = ParseArchive(bytes);
    size_t at = archive.centralStart;
    for (size_t i = 0; i < archive.entries.size(); ++i) {
        size_t name = Get16(bytes, at + 28), extra = Get16(bytes, at + 30), comment = Get16(bytes, at + 32);
        headers[bytes.substr(at + 46, name)] = bytes.substr(at, 46);
        at += 46 + name + extra + comment;
    }
    return headers;
}

class PipelineAwkwardInputs : public PipelineTest {};

// Names given before the patterns select the entries: the patterns only
// narrow them, they never pick entries that were not named.
TEST_F(PipelineAwkwardInputs, UpdateWithNamesAndAnIncludePatternTouchesOnlyTheNamedEntries) {
    Write("a.txt", "alpha\n", OLD_TIME);
    Write("b.txt", "bravo\n", OLD_TIME);
    ZipCommand command = Command(PZIP_ADD, "named.zip", "a.txt b.txt");
    ASSERT_EQ(PZIP(&command), 0);
    std::string before = pztest::ReadFile(dir_ / "named.zip");
    Write("b.txt", "bravo, newer\n", NEW_TIME);

    command = Command(PZIP_UPDATE, "named.zip", "a.txt");
    command.includeOnlyFollowingFlag = 1;
    command.lpszIncludeFollowing = Keep("*.txt");
    EXPECT_EQ(PZIP(&command), 0);
    EXPECT_TRUE(pztest::ReadFile(dir_ / "named.zip") == before) << "b.txt was not named";

    // Freshen the same way, with the named file newer: only it is replaced.
    Write("a.txt", "alpha, newer\n", NEW_TIME);
    command = Command(PZIP_FRESHEN, "named.zip", "a.txt");
    command.includeOnlyFollowingFlag = 1;
    command.lpszIncludeFollowing = Keep("*.txt");
    EXPECT_EQ(PZIP(&command), 0);
    ExpectArchive(dir_ / "named.zip", {{"a.txt", "alpha, newer\n"}, {"b.txt", "bravo\n"}});
}

// A path that can be examined but not opened for reading (here a socket).
void MakeSocket(const std::string &path) {
    int handle = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(handle, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(handle, reinterpret_cast<sockaddr *>(&address), sizeof address), 0) << path;
    close(handle);
}

// The entry carried over keeps its central header too: the time of the
// file that could not be read must not slip into it, or the archive's two
// headers disagree and the next run refuses the archive.
TEST_F(PipelineAwkwardInputs, OldEntryCarriedOverKeepsItsWholeCentralHeader) {
    Write("a.txt", std::string(2000, 'a') + "\n", OLD_TIME);
    Write("b.txt", "bravo\n", OLD_TIME);
    ZipCommand command = Command(PZIP_ADD, "carry.zip", "a.txt b.txt");
    ASSERT_EQ(PZIP(&command), 0);
    std::string before = pztest::ReadFile(dir_ / "carry.zip");
    std::filesystem::remove(dir_ / "a.txt");
    MakeSocket("a.txt");
    Write("b.txt", "bravo, newer\n", NEW_TIME);

    command = Command(PZIP_UPDATE, "carry.zip", "");
    EXPECT_EQ(PZIP(&command), ERR_NOT_FOUND);
    std::string after = pztest::ReadFile(dir_ / "carry.zip");
    ExpectArchive(dir_ / "carry.zip", {{"a.txt", std::string(2000, 'a') + "\n"}, {"b.txt", "bravo, newer\n"}});
    EXPECT_TRUE(CentralHeaders(after)["a.txt"] == CentralHeaders(before)["a.txt"]);

    // The archive is still one this library reads and updates.
    Write("c.txt", "charlie\n", NEW_TIME);
    command = Command(PZIP_ADD, "carry.zip", "c.txt");
    EXPECT_EQ(PZIP(&command), 0);
    ExpectArchive(dir_ / "carry.zip", {{"a.txt", std::string(2000, 'a') + "\n"},
                                       {"b.txt", "bravo, newer\n"},
                                       {"c.txt", "charlie\n"}});
}

TEST_F(PipelineAwkwardInputs, AwkwardNamesAndFiles) {
    std::string longDirectory;
    for (int i = 0; i < 6; ++i) longDirectory += std::string(60, static_cast<char>('d' + i)) + "/";
    Write(longDirectory + "deep name.txt", "deep\n", OLD_TIME);
    Write("with space.txt", "spaced\n", OLD_TIME);
    Write("empty.dat", "", OLD_TIME);
    const char *names[] = {"with space.txt", "empty.dat", Keep(longDirectory + "deep name.txt")};
    ZipCommand command = Command(PZIP_ADD, "awkward.zip", "");
    ASSERT_EQ(PZIPNames(&command, names, 3), 0);
    ExpectArchive(dir_ / "awkward.zip",
                  {{"with space.txt", "spaced\n"}, {"empty.dat", ""}, {longDirectory + "deep name.txt", "deep\n"}});
    EXPECT_EQ(pztest::CheckWithBsdtar(dir_ / "awkward.zip"), "");
}

// Appends to a file the first time the progress through it is reported.
struct Grower {
    std::string path;
    std::string extra;
    bool done = false;
};

void GrowOnFirstReport(const char *, int32_t, void *userData) {
    auto *grower = static_cast<Grower *>(userData);
    if (grower->done) return;
    grower->done = true;
    FILE *file = std::fopen(grower->path.c_str(), "ab");
    std::fwrite(grower->extra.data(), 1, grower->extra.size(), file);
    std::fclose(file);
}

// A file that grows while it is read goes in as it was read: whatever the
// entry holds, its CRC and sizes describe it.
TEST_F(PipelineAwkwardInputs, FileThatGrowsWhileReadMakesASoundEntry) {
    for (int16_t level : {int16_t{0}, int16_t{6}}) {
        std::string start;
        for (int i = 0; i < 5000; ++i) start += "row " + std::to_string(i) + "\n";
        Write("growing.log", start, OLD_TIME);
        Grower grower{dir_ / "growing.log", std::string(20000, 'g'), false};
        std::string zip = "grow" + std::to_string(level) + ".zip";
        ZipCommand command = Command(PZIP_ADD, zip, "growing.log");
        command.compFactor = level;
        command.lpMinorStatus = GrowOnFirstReport;
        command.lpMinorUserData = &grower;
        ASSERT_EQ(PZIP(&command), 0);
        EXPECT_TRUE(grower.done);
        EXPECT_EQ(pztest::CheckWithPython(dir_ / zip), "");
        EXPECT_EQ(pztest::CheckWith7z(dir_ / zip), "");
        std::vector<pztest::ReadEntry> read = pztest::ReadWithPython(dir_ / zip);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].data.compare(0, start.size(), start), 0);
        EXPECT_GE(read[0].data.size(), start.size());
    }
}

// An archive name that is a directory is refused and the directory left.
TEST_F(PipelineAwkwardInputs, ArchiveThatIsADirectoryIsRefused) {
    Write("a.txt", "a\n", OLD_TIME);
    std::filesystem::create_directory(dir_ / "folder.zip");
    ZipCommand command = Command(PZIP_ADD, "folder.zip", "a.txt");
    EXPECT_NE(PZIP(&command), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "folder.zip"));
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "folder.zip"));
    EXPECT_TRUE(TempFilesIn(dir_.path()).empty());
}

// CompressEntry on its own, writing into a pipe: the local header cannot be
// rewritten, so the CRC and sizes follow the data in a descriptor and the
// central header repeats the local flags.
class EntryOnPipe : public PipelineTest {
protected:
    // Compresses file into a pipe; the bytes written come back in record.
    int16_t CompressIntoPipe(const std::string &file, int16_t method, std::string &record, ZipEntry *&entry) {
        // The compressor an earlier entry left is released as a run's end would.
        ReleaseEngine(runState.compressor);
        runState.compressor = nullptr;
        ResetRunState();
                runState.itemNumber = 1;
        runState.itemTotal = 1;
        runState.defaultMethod = method;
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        std::thread drain([&] {
            char buffer[4096];
            ssize_t got;
            while ((got = read(fds[0], buffer, sizeof buffer)) > 0) record.append(buffer, got);
        });
        std::string path = "/dev/fd/" + std::to_string(fds[1]);
        Stream *stream = OpenStream(path.c_str(), "wb");
        close(fds[1]);
        EXPECT_NE(stream, nullptr);
        entry = NewZipEntry();
        entry->externalName = CopyName(file);
        entry->storedName = CopyName(file);
        runState.outputOffset = 0;
        int16_t result = CompressEntry(entry, stream);
        CloseStream(stream);
        drain.join();
        close(fds[0]);
        return result;
    }
    static char *CopyName(const std::string &name) { return CopyText(name.c_str()); }
    // Puts the record and its central header into one archive file.
    void WriteArchive(const std::string &path, const std::string &record, ZipEntry *entry) {
        pztest::WriteFile(path, record);
        Stream *stream = OpenStream(path.c_str(), "ab");
        ASSERT_NE(stream, nullptr);
        ASSERT_EQ(WriteCentralHeader(entry, stream), 0);
        uint32_t size = CentralHeaderLength(entry);
        ASSERT_EQ(WriteEndRecord(1, size, record.size(), 0, nullptr, stream), 0);
        ASSERT_EQ(CloseStream(stream), 0);
    }
};

TEST_F(EntryOnPipe, DeflatedAndStoredEntriesEndWithADescriptor) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i % 37) + "\n";
    Write("text.txt", text, OLD_TIME);
    // Small and incompressible: on a stream that can be rewound it would be
    // stored whole; here it stays deflated.
    std::string noise = pztest::RandomBytes(3000, 11);
    Write("noise.bin", noise, OLD_TIME);
    struct Case {
        const char *file;
        const std::string &contents;
        int16_t method;
    };
    for (const Case &c : {Case{"text.txt", text, -1}, Case{"text.txt", text, 0}, Case{"noise.bin", noise, -1}}) {
        std::string record;
        ZipEntry *entry = nullptr;
        int16_t method = c.method;
        ASSERT_EQ(CompressIntoPipe(c.file, method, record, entry), 0) << c.file;
        EXPECT_EQ(entry->method, method == 0 ? 0 : 8);
        EXPECT_EQ(entry->flags, 8);
        EXPECT_EQ(entry->localFlags, 8);
        EXPECT_EQ(entry->uncompressedSize, c.contents.size());
        // The local header carries the 9-byte extended timestamp.
        EXPECT_EQ(record.size(), 30 + std::strlen(c.file) + 9 + entry->compressedSize + 16);
        EXPECT_EQ(runState.outputOffset, record.size());
        EXPECT_EQ(Get32(record, record.size() - 16), 0x08074b50u);
        EXPECT_EQ(Get32(record, record.size() - 12), entry->crc32);
        std::string path = dir_ / (std::string(c.file) + std::to_string(method) + ".zip");
        WriteArchive(path, record, entry);
        ReleaseZipEntry(entry);
        ExpectArchive(path, {{c.file, c.contents}});
    }
}

// Standard input through a pipe into a pipe: its length is unknown, so the
// local header reserves the zip64 field and the descriptor holds 64-bit
// sizes; a reader that streams the archive from its start takes them.
TEST_F(EntryOnPipe, StandardInputEndsWithAZip64Descriptor) {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "piped " + std::to_string(i % 53) + "\n";
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    int savedInput = dup(0);
    ASSERT_EQ(dup2(input[0], 0), 0);
    close(input[0]);
    std::thread feed([&] {
        EXPECT_EQ(write(input[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(input[1]);
    });
    std::string record;
    ZipEntry *entry = nullptr;
    int16_t result = CompressIntoPipe("-", -1, record, entry);
    feed.join();
    dup2(savedInput, 0);
    close(savedInput);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(entry->localZip64, 1);
    EXPECT_EQ(Get16(record, 4), 45u) << "version needed";
    EXPECT_EQ(Get32(record, 18), 0xFFFFFFFFu);
    // The zip64 field first, then the extended timestamp.
    EXPECT_EQ(Get16(record, 28), 20u + 9u);
    EXPECT_EQ(Get16(record, 31), 0x0001u);
    EXPECT_EQ(Get16(record, 31 + 20), 0x5455u);
    EXPECT_EQ(record.size(), 30 + 1 + 29 + entry->compressedSize + 24);
    EXPECT_EQ(Get32(record, record.size() - 24), 0x08074b50u);
    EXPECT_EQ(Get32(record, record.size() - 16), entry->compressedSize);
    EXPECT_EQ(Get32(record, record.size() - 8), entry->uncompressedSize);
    EXPECT_EQ(Get32(record, record.size() - 4), 0u) << "high half of the 64-bit size";
    std::string path = dir_ / "piped.zip";
    WriteArchive(path, record, entry);
    ReleaseZipEntry(entry);
    ExpectArchive(path, {{"-", text}});
    EXPECT_EQ(pztest::CheckWithBsdtar(path), "");
    // Written with a zip64 field, it is made by Unix version 4.5.
    auto versions = pztest::RunCommand(
        "python3 -c 'import sys, zipfile; i = zipfile.ZipFile(sys.argv[1]).infolist()[0]; "
        "print(i.create_system, i.create_version, i.extract_version)' " + pztest::ShellQuote(path));
    EXPECT_EQ(versions.output, "3 45 45\n");
    auto streamed = pztest::RunCommand("bsdtar -xOf - < " + pztest::ShellQuote(path));
    EXPECT_EQ(streamed.exitCode, 0);
    EXPECT_TRUE(streamed.output == text) << "read front to back";
}

// CompressEntry into an ordinary file, one entry per call.
class EntryOnFile : public PipelineTest {
protected:
    ZipEntry *Compress(const std::string &file, const char *suffixes, int16_t &result) {
        // The compressor an earlier entry left is released as a run's end would.
        ReleaseEngine(runState.compressor);
        runState.compressor = nullptr;
        ResetRunState();
                runState.storeSuffixes = suffixes;
        std::string path = dir_ / ("out" + std::to_string(++count_) + ".bin");
        Stream *stream = OpenStream(path.c_str(), "wb");
        EXPECT_NE(stream, nullptr);
        ZipEntry *entry = NewZipEntry();
        entry->externalName = CopyText(file.c_str());
        entry->storedName = CopyText(file.c_str());
        runState.outputOffset = 0;
        result = CompressEntry(entry, stream);
        CloseStream(stream);
        return entry;
    }
    int count_ = 0;
};

struct SuffixCase {
    const char *suffixes;
    const char *name;
    bool stored;
};

TEST_F(EntryOnFile, StoreSuffixesMatchFromTheEndOfTheName) {
    const std::string text(4000, 'z');
    const SuffixCase cases[] = {
        {".Z:.zip:.zoo:.arc:.lzh:.arj", "packed.ZIP", true},
        {".Z:.zip:.zoo:.arc:.lzh:.arj", "packed.zipx", false},
        {".Z:.zip:.zoo:.arc:.lzh:.arj", "packed.z", true},
        {".Z:.zip:.zoo:.arc:.lzh:.arj", "plain.txt", false},
        {".zip:", "plain.txt", true},        // an empty suffix at the end
        {":.zip", "plain.txt", true},        // and at the start
        {".gz;;.bz2", "plain.txt", true},    // and between two separators
        {"", "plain.txt", true},             // an empty list
        {".txt", "plain.txt", true},
        {"a.txt;.bin", "plain.txt", false},  // longer than what the name shares
        {"longer-than-the-name.txt", "x.txt", false},
    };
    for (const SuffixCase &c : cases) {
        Write(c.name, text, OLD_TIME);
        int16_t result = -1;
        ZipEntry *entry = Compress(c.name, c.suffixes, result);
        EXPECT_EQ(result, 0) << c.suffixes << " " << c.name;
        EXPECT_EQ(entry->method, c.stored ? 0 : 8) << "\"" << c.suffixes << "\" with " << c.name;
        EXPECT_EQ(entry->versionNeeded, c.stored ? 10 : 20) << c.name;
        ReleaseZipEntry(entry);
        std::filesystem::remove(dir_ / c.name);
    }
}

void KeepText(const char *text, int32_t, void *userData) { *static_cast<std::string *>(userData) = text; }

// Counts are unsigned 16-bit: an archive of more than 32767 items still
// counts upwards in the item text.
TEST_F(EntryOnFile, ItemTextCountsPastHalfTheRange) {
    Write("a.txt", "a\n", OLD_TIME);
    std::string text;
    ResetRunState();
    runState.majorStatus = {KeepText, &text};
        runState.itemNumber = 40000;
    runState.itemTotal = 65535;
    std::string path = dir_ / "items.bin";
    Stream *stream = OpenStream(path.c_str(), "wb");
    ZipEntry *entry = NewZipEntry();
    entry->externalName = CopyText("a.txt");
    entry->storedName = CopyText("a.txt");
    EXPECT_EQ(CompressEntry(entry, stream), 0);
    CloseStream(stream);
    ReleaseZipEntry(entry);
    EXPECT_EQ(text, "Item 40000 of 65535");
    EXPECT_EQ(runState.itemNumber, 40001);
    runState.majorStatus = {nullptr, nullptr};
}

}  // namespace
}  // namespace pipetest
