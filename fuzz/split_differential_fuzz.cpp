// Fuzz target: one entry deflated on several threads against one thread.
// The input is a small program: its first bytes choose the level, the
// thread count, the chunk size, a limit of the split to meet on purpose and
// an allocation of the split's workers to fail; the rest drives a generator
// of the entry's data, stretch by stretch (text, random bytes, runs, input
// with no three bytes repeated, copies of earlier data from near and far),
// up to several MB. The entry is deflated by one engine and by the split;
// the two outputs, sizes, CRCs and progress reports must be equal, and the
// output must inflate (zlib) to exactly the data.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "deflate/engine_internal.h"
#include "fuzz_files.h"
#include "platform/fault.h"
#include "platform/file_ops.h"

namespace {

constexpr size_t MOST_DATA = 6u << 20;

std::string folder;
size_t largest = 0;   // the largest entry generated, told at the end

void Check(bool condition) {
    if (!condition) abort();
}

void RemoveFolder() {
    unlink((folder + "/in.bin").c_str());
    rmdir(folder.c_str());
    std::fprintf(stderr, "split_differential: largest entry %zu bytes\n", largest);
}

// Reads the program's bytes; zeros once it has run out.
struct Program {
    const uint8_t *data;
    size_t size;
    size_t at;
    uint32_t Byte() { return at < size ? data[at++] : 0; }
    uint32_t Word() { return Byte() | (Byte() << 8); }
};

uint32_t Next(uint32_t &state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// The entry's data from the rest of the program.
std::string Generate(Program &p) {
    std::string out;
    uint32_t state = 0x9E3779B9u ^ p.Word();
    uint32_t deBruijn = 0;
    while (p.at < p.size && out.size() < MOST_DATA) {
        uint32_t kind = p.Byte() % 6;
        // Up to about 1 MB a stretch, most of them short.
        size_t length = (static_cast<size_t>(p.Word()) << (p.Byte() % 5)) + 1;
        if (out.size() + length > MOST_DATA) length = MOST_DATA - out.size();
        switch (kind) {
        case 0: {  // words of a small vocabulary, as text
            static const char *words[] = {"deflate ", "block ", "window ", "chunk ", "match ", "\n", "the ", "of "};
            while (length > 0) {
                const char *w = words[Next(state) % 8];
                size_t n = std::strlen(w) < length ? std::strlen(w) : length;
                out.append(w, n);
                length -= n;
            }
            break;
        }
        case 1:  // random bytes: stored blocks
            for (size_t n = 0; n < length; ++n) out += static_cast<char>(Next(state));
            break;
        case 2:  // a run of one byte
            out.append(length, static_cast<char>(p.Byte()));
            break;
        case 3:  // no three bytes repeated: literals only, parses that never meet
            for (size_t n = 0; n < length; ++n, ++deBruijn)
                out += static_cast<char>((deBruijn * 7919u + (deBruijn >> 8) * 31u + (deBruijn >> 16)) & 0xFF);
            break;
        case 4:
        case 5: {  // a copy of earlier data, near or up to the window's reach and past it
            if (out.empty()) break;
            size_t distance = 1 + (kind == 4 ? p.Word() : (static_cast<size_t>(p.Word()) << 4)) % out.size();
            size_t from = out.size() - distance;
            for (size_t n = 0; n < length; ++n) out += out[from + n];
            break;
        }
        }
    }
    return out;
}

struct Memory {
    std::string bytes;
};
bool Append(void *context, const uint8_t *data, size_t count) {
    static_cast<Memory *>(context)->bytes.append(reinterpret_cast<const char *>(data), count);
    return true;
}
uint16_t Rewindable(void *) { return 1; }
int16_t Note(void *context, uint64_t taken) {
    static_cast<std::vector<uint64_t> *>(context)->push_back(taken);
    return 0;
}
const EntryHooks hooks = {Note, nullptr};

struct Outcome {
    std::string data;
    uint64_t size;
    uint32_t crc;
    uint64_t delivered;
    int16_t failure;
    uint16_t attributes, flags, method;
    std::vector<uint64_t> reports;
};

Outcome Deflate(const std::string &path, int16_t level, int32_t threads, uint32_t chunk, SplitCounts *counts) {
    DeflateEngine *engine = CreateEngine();
    Check(engine != nullptr);
    Outcome o{};
    Memory memory;
    EntryInput input;
    int handle = OpenInputFile(path.c_str());
    Check(handle >= 0);
    StartEntryInput(&input, handle, 0, &hooks, &o.reports);
    o.attributes = 0xFFFF;
    o.method = 8;
    StartBitWriter(engine, &input, EntryOutput{&memory, Append, Rewindable});
    ct_init(engine, level, &o.attributes, &o.method);
    if (threads == 1) {
        PrepareMatcher(engine, level, &o.flags);
        o.size = DeflateStream(engine);
    } else {
        o.size = DeflateSplit(engine, level, &o.flags, threads, chunk, counts);
    }
    CloseInputFile(handle);
    o.failure = engine->failure;
    o.data = memory.bytes;
    o.crc = input.crc;
    o.delivered = input.delivered;
    ReleaseEngine(engine);
    return o;
}

void CheckInflates(const std::string &packed, const std::string &data) {
    std::string out(data.size() + 1, '\0');
    z_stream z;
    std::memset(&z, 0, sizeof z);
    Check(inflateInit2(&z, -15) == Z_OK);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int result = inflate(&z, Z_FINISH);
    bool whole = result == Z_STREAM_END && z.total_out == data.size() && z.avail_in == 0;
    inflateEnd(&z);
    Check(whole && std::memcmp(out.data(), data.data(), data.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    if (folder.empty()) {
        folder = MakeScratchFolder("split-fuzz");
        atexit(RemoveFolder);
    }
    Program p{bytes, size, 0};
    int16_t level = static_cast<int16_t>(1 + p.Byte() % 9);
    int32_t threads = static_cast<int32_t>(2 + p.Byte() % 15);
    uint32_t chunk = (8 + p.Byte() % 25) * 32768;   // 256 KB to 1 MB
    uint32_t limit = p.Byte();
    uint32_t forceLimit = limit < 200 ? 0 : 1 + limit % 8;
    uint32_t workerFault = p.Byte();
    std::string data = Generate(p);
    if (data.size() > largest) largest = data.size();
    std::string path = folder + "/in.bin";
    FILE *file = std::fopen(path.c_str(), "wb");
    Check(file != nullptr);
    if (!data.empty()) Check(std::fwrite(data.data(), 1, data.size(), file) == data.size());
    Check(std::fclose(file) == 0);

    Outcome serial = Deflate(path, level, 1, 0, nullptr);
    Check(serial.failure == 0 && serial.delivered == data.size());
    SplitCounts counts{};
    counts.forceLimit = forceLimit;
    // A fault on the split's workers: one of their allocations fails.
    if (workerFault < 64 && workerFault > 0) ArmWorkerFault(0, static_cast<int32_t>(workerFault));
    Outcome split = Deflate(path, level, threads, chunk, &counts);
    DisarmFault();
    Check(split.failure == 0);
    Check(split.data == serial.data && split.size == serial.size && split.crc == serial.crc);
    Check(split.delivered == serial.delivered && split.attributes == serial.attributes && split.flags == serial.flags);
    Check(split.reports == serial.reports && split.method == serial.method);
    // A small entry that deflate cannot shrink is stored whole instead.
    if (split.method == 0)
        Check(split.data == data);
    else
        CheckInflates(split.data, data);
    return 0;
}
