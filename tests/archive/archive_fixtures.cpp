// Helpers of the archive tests (see the header).
#include "archive_fixtures.h"

#include <cstring>

#include "archive/archive.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "select/select.h"

namespace ziptest {

// Builds small zip archives byte by byte, reads them with the real reader and writes them out
// again. BuildZip returns the bytes and can report where each header lies, so a test can patch
// fields with the Put functions before saving the file. ReadArchiveFile resets the reader and
// leaves its result in the global runState; EntryNames and RebuildArchive work on that state, so
// they come after it. ReleaseReader drops it again.
uint32_t Crc32(const std::string &data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in only for a 1 bit, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// Wraps the data as one deflate block without compressing it. The length field has 16 bits, so
// data must stay within 65535 bytes. Three bytes of data give 01 03 00 FC FF and then the data, 8
// bytes in all.
std::string StoredBlockDeflate(const std::string &data) {
    std::string out;
    out += '\x01';  // final block, stored
    uint16_t length = static_cast<uint16_t>(data.size());
    out += static_cast<char>(length & 0xFF);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(~length & 0xFF);
    out += static_cast<char>((~length >> 8) & 0xFF);
    return out + data;
}

namespace {
void Add16(std::string &s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
void Add32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
}  // namespace

void PutU16(std::string &b, size_t at, uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}
void PutU32(std::string &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// The bytes go through uint8_t because char may be signed: a byte of 0xFF would otherwise widen to
// -1 and set all the upper bits.
uint16_t GetU16(const std::string &b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}
uint32_t GetU32(const std::string &b, size_t at) {
    uint32_t v = 0;
    // Starts at the highest byte, so each shift moves the earlier ones up and b[at] ends lowest.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
}

std::string BuildZip(const std::vector<FixtureEntry> &entries, const std::string &comment,
                     Layout *layout, const std::string &preamble, bool offsetsFromData) {
    Layout local;
    std::string zip = preamble;
    // Recorded offsets are reduced by base, while those in Layout stay positions in the file. With
    // a 10-byte preamble the first local header lies at 10; it is recorded as 0 with
    // offsetsFromData and as 10 without.
    const size_t base = offsetsFromData ? preamble.size() : 0;
    std::string directory;
    for (const FixtureEntry &e : entries) {
        std::string stored = e.method == 8 ? StoredBlockDeflate(e.data) : e.data;
        uint32_t crc = Crc32(e.data);
        uint16_t needed = e.method == 8 ? 20 : 10;
        uint16_t flags = static_cast<uint16_t>(e.flags | (e.descriptor ? 8 : 0));
        // Zeros go into the local header only when a descriptor follows to supply the real values;
        // zeroLocalSizes alone has no effect.
        bool zero = e.descriptor && e.zeroLocalSizes;
        size_t offset = zip.size();
        local.local.push_back(offset);
        zip += "PK\x03\x04";
        Add16(zip, needed);
        Add16(zip, flags);
        Add16(zip, e.method);
        Add32(zip, e.dosDateTime);
        Add32(zip, zero ? 0 : crc);
        Add32(zip, zero ? 0 : static_cast<uint32_t>(stored.size()));
        Add32(zip, zero ? 0 : static_cast<uint32_t>(e.data.size()));
        Add16(zip, static_cast<uint16_t>(e.name.size()));
        Add16(zip, static_cast<uint16_t>(e.localExtra.size()));
        zip += e.name + e.localExtra + stored;
        if (e.descriptor) {
            zip += "PK\x07\x08";
            Add32(zip, crc);
            Add32(zip, static_cast<uint32_t>(stored.size()));
            Add32(zip, static_cast<uint32_t>(e.data.size()));
        }
        // The central header carries the real checksum and sizes even where the local header holds
        // zeros.
        std::string &c = directory;
        c += "PK\x01\x02";
        Add16(c, e.madeBy);
        Add16(c, needed);
        Add16(c, flags);
        Add16(c, e.method);
        Add32(c, e.dosDateTime);
        Add32(c, crc);
        Add32(c, static_cast<uint32_t>(stored.size()));
        Add32(c, static_cast<uint32_t>(e.data.size()));
        Add16(c, static_cast<uint16_t>(e.name.size()));
        Add16(c, static_cast<uint16_t>(e.centralExtra.size()));
        Add16(c, static_cast<uint16_t>(e.comment.size()));
        Add16(c, 0);
        Add16(c, 0);
        Add32(c, e.externalAttributes);
        Add32(c, static_cast<uint32_t>(offset - base));
        c += e.name + e.centralExtra + e.comment;
    }
    size_t directoryStart = zip.size();
    // Central header offsets, found again by walking the directory.
    for (size_t at = 0; at < directory.size();) {
        local.central.push_back(directoryStart + at);
        // A central header is 46 fixed bytes plus the name, extra field and comment, whose lengths
        // sit at 28, 30 and 32. A 5-byte name with neither of the others gives a step of 51.
        at += 46 + GetU16(directory, at + 28) + GetU16(directory, at + 30) + GetU16(directory, at + 32);
    }
    zip += directory;
    local.end = zip.size();
    zip += "PK\x05\x06";
    Add16(zip, 0);
    Add16(zip, 0);
    Add16(zip, static_cast<uint16_t>(entries.size()));
    Add16(zip, static_cast<uint16_t>(entries.size()));
    Add32(zip, static_cast<uint32_t>(directory.size()));
    Add32(zip, static_cast<uint32_t>(directoryStart - base));
    Add16(zip, static_cast<uint16_t>(comment.size()));
    zip += comment;
    if (layout) *layout = local;
    return zip;
}

namespace {
// Owns the characters runState.archiveName points to between ResetReader and ReleaseReader.
std::vector<char> archiveNameBuffer;
}

void ReleaseReader() {
    ReleaseEntryList();
    FreeMemory(runState.sortedEntries);
    runState.sortedEntries = nullptr;
    FreeMemory(runState.archiveComment);
    runState.archiveComment = nullptr;
    runState.archiveCommentLength = 0;
    // Only cleared, not freed: under these helpers the name lives in archiveNameBuffer, not in an
    // allocation of its own.
    runState.archiveName = nullptr;
}

void ResetReader(const std::string &archiveName, int16_t fixLevel, int16_t verbosity) {
    // Comes before the buffer is refilled, since assign may move its storage and leave the old
    // archiveName dangling.
    ReleaseReader();
    archiveNameBuffer.assign(archiveName.begin(), archiveName.end());
    archiveNameBuffer.push_back('\0');
    runState.archiveName = archiveNameBuffer.data();
    runState.fixLevel = fixLevel;
    runState.verbosity = verbosity;
    runState.showMessages = 1;
    runState.dosNames = 0;
    runState.outputOffset = 0;
    runState.failCount = 0;
    runState.runError = 0;
}

bool WarningsAreLive() {
    // -1 means not yet probed; the first call stores 0 or 1 and later calls reuse it.
    static int live = -1;
    if (live < 0) {
        int16_t saved = runState.showMessages;
        // Messages are switched on for the probe, so that a silent result comes from Warn and not
        // from the current setting, which is put back afterwards.
        runState.showMessages = 1;
        pztest::MessageCatcher catcher;
        Warn("probe", "");
        runState.showMessages = saved;
        live = catcher.texts.empty() ? 0 : 1;
    }
    return live == 1;
}

std::string WarningText(const std::string &first, const std::string &second) {
    return "Pelkorn warning: " + first + second;
}

ReadOutcome ReadArchiveFile(const std::string &path, int16_t fixLevel, int16_t verbosity) {
    ResetReader(path, fixLevel, verbosity);
    pztest::MessageCatcher catcher;
    int16_t code = ReadArchive();
    // The entries stay in runState for the caller until the next ResetReader or ReleaseReader.
    return {code, catcher.texts};
}

std::vector<std::string> EntryNames() {
    std::vector<std::string> names;
    for (ZipEntry *e = runState.entryList; e; e = e->next) names.push_back(e->storedName);
    return names;
}

// Expects runState to hold the entries read from the same file as from, since their data is copied
// out of it. The first error stops the remaining steps, but both streams are still closed.
int16_t RebuildArchive(const std::string &from, const std::string &to) {
    Stream *input = OpenStream(from.c_str(), "rb");
    if (!input) return ERR_MISSING_ZIP;
    Stream *output = OpenStream(to.c_str(), "wb");
    if (!output) {
        CloseStream(input);
        return ERR_TEMP_FILE;
    }
    int16_t code = 0;
    runState.outputOffset = 0;
    // The preamble is kept only at fix level 0; at other levels the output begins with the first
    // entry.
    if (runState.fixLevel == 0 && runState.preambleLength != 0) {
        code = CopyBytes(input, output, runState.preambleLength);
        runState.outputOffset = runState.preambleLength;
    }
    for (ZipEntry *e = runState.entryList; e && code == 0; e = e->next)
        code = CopyEntry(e, input, output);
    // The directory starts where the entries ended. The loop below adds each header's length, so
    // outputOffset - start is the directory's size.
    uint64_t start = runState.outputOffset;
    uint64_t count = 0;
    for (ZipEntry *e = runState.entryList; e && code == 0; e = e->next) {
        code = WriteCentralHeader(e, output);
        runState.outputOffset += CentralHeaderLength(e);
        ++count;
    }
    if (code == 0)
        code = WriteEndRecord(count, runState.outputOffset - start, start,
                              runState.archiveCommentLength, runState.archiveComment, output);
    CloseStream(input);
    // The output is closed whatever happened before, and a failing close counts as a write error
    // only if no earlier code would be hidden by it.
    if (CloseStream(output) != 0 && code == 0) code = ERR_WRITE;
    return code;
}

std::string RunPython(const std::string &program, const std::vector<std::string> &arguments) {
    std::string line = "python3 -c ";
    // Quoting keeps the program and each argument one shell word, even with spaces or quotes
    // inside.
    line += pztest::ShellQuote(program);
    for (const std::string &a : arguments) {
        line += ' ';
        line += pztest::ShellQuote(a);
    }
    pztest::CommandResult result = pztest::RunCommand(line);
    return result.exitCode == 0 ? "" : result.output;
}

}  // namespace ziptest
