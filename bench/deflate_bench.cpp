// Deflates every file of the corpus with our engine and with zlib (raw
// deflate, window bits 15, memory level 8) at levels 1, 6 and 9, and prints
// the input speed of both, their ratio and the compressed sizes; then times
// our CRC-32 against a byte-at-a-time table. Both sides read each file from
// disk (it is in the page cache after the warm-up) and checksum it, as a ZIP
// writer must; only the deflate work differs.
//
// PZIP_BENCH_DIGEST=1 also writes our output to a temporary file and prints
// a digest of it per level, so that a faster build can be checked to give
// exactly the same bytes on the whole corpus.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "deflate/deflate.h"
#include "deflate/engine_internal.h"
#include "platform/file_ops.h"
#include "run_state.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
    double seconds;
    uint64_t inputBytes;
    uint64_t outputBytes;
};

std::vector<std::string> ReadList(const char *listName) {
    std::vector<std::string> names;
    std::ifstream list(listName);
    std::string line;
    while (std::getline(list, line))
        if (!line.empty()) names.push_back(line);
    return names;
}

uint64_t WarmUp(const std::vector<std::string> &names) {
    uint64_t total = 0;
    std::vector<char> buffer(1 << 16);
    for (const std::string &name : names) {
        int handle = open(name.c_str(), O_RDONLY);
        if (handle < 0) continue;
        ssize_t got;
        while ((got = read(handle, buffer.data(), buffer.size())) > 0) total += static_cast<uint64_t>(got);
        close(handle);
    }
    return total;
}

Result RunOurs(DeflateEngine *engine, const std::vector<std::string> &names, int level, Stream *sink) {
    Result result{0, 0, 0};
    auto start = Clock::now();
    for (const std::string &name : names) {
        int handle = OpenInputFile(name.c_str());
        if (handle < 0) continue;
        EntryInput input;
        StartEntryInput(&input, handle, 0, nullptr, nullptr);
        uint16_t attributes = 0xFFFF, method = 8, flags = 8;
        StartBitWriter(engine, &input, StreamOutput(sink));
        ct_init(engine, static_cast<int16_t>(level), &attributes, &method);
        PrepareMatcher(engine, static_cast<int16_t>(level), &flags);
        uint32_t size = DeflateStream(engine);
        CloseInputFile(handle);
        if (engine->failure != 0) std::fprintf(stderr, "error %d on %s\n", engine->failure, name.c_str());
        result.inputBytes += input.delivered;
        result.outputBytes += size;
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
}

Result RunZlib(const std::vector<std::string> &names, int level) {
    Result result{0, 0, 0};
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> in(1 << 16), out(1 << 16);
    auto start = Clock::now();
    for (const std::string &name : names) {
        int handle = open(name.c_str(), O_RDONLY);
        if (handle < 0) continue;
        deflateReset(&z);
        uLong crc = crc32(0, nullptr, 0);
        int flush = Z_NO_FLUSH;
        do {
            ssize_t got = read(handle, in.data(), in.size());
            if (got <= 0) {
                got = 0;
                flush = Z_FINISH;
            }
            crc = crc32(crc, in.data(), static_cast<uInt>(got));
            result.inputBytes += static_cast<uint64_t>(got);
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(got);
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                deflate(&z, flush);
                result.outputBytes += out.size() - z.avail_out;
            } while (z.avail_out == 0);
        } while (flush != Z_FINISH);
        close(handle);
        (void)crc;
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    deflateEnd(&z);
    return result;
}

uint32_t ByteTableCrc(const uint8_t *data, size_t size) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t n = 0; n < size; ++n) c = CrcTable[(c ^ data[n]) & 0xFF] ^ (c >> 8);
    return ~c;
}

uint64_t DigestFile(const char *name) {
    uint64_t h = 1469598103934665603ull;
    std::ifstream in(name, std::ios::binary);
    std::vector<char> buffer(1 << 16);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        for (std::streamsize n = 0; n < in.gcount(); ++n) h = (h ^ static_cast<uint8_t>(buffer[n])) * 1099511628211ull;
    }
    return h;
}

void BenchCrc() {
    std::vector<uint8_t> data(64 << 20);
    uint32_t x = 12345;
    for (uint8_t &b : data) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    const int rounds = 4;
    auto start = Clock::now();
    uint32_t plain = 0;
    for (int r = 0; r < rounds; ++r) plain ^= ByteTableCrc(data.data(), data.size());
    double plainSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    uint32_t ours = 0;
    for (int r = 0; r < rounds; ++r) {
        uint32_t value = 0;
        for (size_t at = 0; at < data.size(); at += 65536) value = UpdateCrc(value, data.data() + at, 65536);
        ours ^= value;
    }
    double oursSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    double mb = static_cast<double>(data.size()) * rounds / 1e6;
    std::printf("crc32: ours %.0f MB/s, byte table %.0f MB/s, %.1fx%s\n", mb / oursSeconds, mb / plainSeconds,
                plainSeconds / oursSeconds, plain == ours ? "" : "  MISMATCH");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: deflate_bench files.txt [level...]\n");
        return 2;
    }
    std::vector<std::string> names = ReadList(argv[1]);
    std::vector<int> levels;
    for (int n = 2; n < argc; ++n) levels.push_back(std::atoi(argv[n]));
    if (levels.empty()) levels = {1, 6, 9};
    uint64_t total = WarmUp(names);
    std::printf("corpus: %zu files, %.1f MB\n", names.size(), static_cast<double>(total) / 1e6);
    const bool digest = std::getenv("PZIP_BENCH_DIGEST") != nullptr;
    char digestName[] = "/tmp/pzip_bench_XXXXXX";
    if (digest) {
        int handle = mkstemp(digestName);
        if (handle < 0) return 1;
        close(handle);
    }
    Stream *sink = OpenStream(digest ? digestName : "/dev/null", "wb");
    DeflateEngine *engine = CreateEngine();
    if (!engine) return 1;
    std::printf("level  ours MB/s  zlib MB/s  speed ratio  ours bytes   zlib bytes   size vs zlib\n");
    for (int level : levels) {
        // PZIP_BENCH_ONLY=ours or =zlib runs one side alone, for profiling.
        const char *only = std::getenv("PZIP_BENCH_ONLY");
        Result ours = only && std::strcmp(only, "zlib") == 0 ? Result{1, 0, 0} : RunOurs(engine, names, level, sink);
        Result zlib = only && std::strcmp(only, "ours") == 0 ? Result{1, 0, 1} : RunZlib(names, level);
        double oursSpeed = static_cast<double>(ours.inputBytes) / 1e6 / ours.seconds;
        double zlibSpeed = static_cast<double>(zlib.inputBytes) / 1e6 / zlib.seconds;
        std::printf("%5d  %9.1f  %9.1f  %10.2fx  %11llu  %11llu  %+10.2f%%\n", level, oursSpeed, zlibSpeed,
                    oursSpeed / zlibSpeed, static_cast<unsigned long long>(ours.outputBytes),
                    static_cast<unsigned long long>(zlib.outputBytes),
                    100.0 * (static_cast<double>(ours.outputBytes) / static_cast<double>(zlib.outputBytes) - 1.0));
        if (digest) {
            CloseStream(sink);
            std::printf("       digest of our output: %016llx\n",
                        static_cast<unsigned long long>(DigestFile(digestName)));
            sink = OpenStream(digestName, "wb");
        }
        std::fflush(stdout);
    }
    CloseStream(sink);
    if (digest) unlink(digestName);
    ReleaseEngine(engine);
    if (!std::getenv("PZIP_BENCH_NO_CRC")) BenchCrc();
    return 0;
}
