// Deflates a set of files with our engine and with zlib (raw deflate, window
// bits 15, memory level 8) at the same levels, in one run, and prints per
// level the median input speed of both, their ratio and the compressed sizes;
// then times our CRC-32 against a byte-at-a-time table. Both sides read each
// file from disk (it is in the page cache after the warm-up) and checksum it,
// as a ZIP writer must; only the deflate work differs.
//
//   deflate_bench [benchmark flags] files.txt [level...]
//
// files.txt lists the input files, one a line (bench/make_corpus.sh and
// bench/make_big_file.sh make such lists). The levels default to 1, 6 and 9.
// Every benchmark compresses the whole set once per repetition; the default
// is 5 repetitions, interleaved at random so that a shared machine's load
// falls on both sides alike (--benchmark_repetitions=N to change).
//
// PZIP_BENCH_DIGEST=1 also writes our output to a temporary file and prints
// a digest of it per level, so that a faster build can be checked to give
// exactly the same bytes on the whole set.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "deflate/deflate.h"
#include "deflate/engine_internal.h"
#include "platform/file_ops.h"
#include "platform/processors.h"
#include "run_state.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Sizes {
    uint64_t inputBytes;
    uint64_t outputBytes;
};

std::vector<std::string> fileNames;

std::vector<std::string> ReadList(const char *listName) {
    std::vector<std::string> names;
    std::ifstream list(listName);
    std::string line;
    while (std::getline(list, line))
        if (!line.empty()) names.push_back(line);
    return names;
}

// Reads every file once, so that all runs find them in the page cache; the
// bytes read, or nothing when a file cannot be opened: a list naming files
// that are not there (a corpus moved since the list was made) would
// otherwise be timed as an empty set, at 0 MB/s on both sides.
std::optional<uint64_t> WarmUp(const std::vector<std::string> &names) {
    uint64_t total = 0;
    std::vector<char> buffer(1 << 16);
    for (const std::string &name : names) {
        int handle = open(name.c_str(), O_RDONLY);
        if (handle < 0) {
            std::fprintf(stderr, "deflate_bench: cannot open %s: %s\n", name.c_str(), std::strerror(errno));
            return std::nullopt;
        }
        ssize_t got;
        while ((got = read(handle, buffer.data(), buffer.size())) > 0) total += static_cast<uint64_t>(got);
        close(handle);
    }
    return total;
}

// The run's engine, made once as a run makes it.
DeflateEngine *engine = nullptr;

Sizes DeflateOurs(int level, Stream *sink) {
    Sizes sizes{0, 0};
    for (const std::string &name : fileNames) {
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
        sizes.inputBytes += input.delivered;
        sizes.outputBytes += size;
    }
    return sizes;
}

Sizes DeflateZlib(int level) {
    Sizes sizes{0, 0};
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> in(1 << 16), out(1 << 16);
    for (const std::string &name : fileNames) {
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
            sizes.inputBytes += static_cast<uint64_t>(got);
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(got);
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                deflate(&z, flush);
                sizes.outputBytes += out.size() - z.avail_out;
            } while (z.avail_out == 0);
        } while (flush != Z_FINISH);
        close(handle);
        benchmark::DoNotOptimize(crc);
    }
    deflateEnd(&z);
    return sizes;
}

// What each repetition measured, per benchmark name, for the summary.
struct Samples {
    std::vector<double> speeds;   // MB/s of input
    Sizes sizes{0, 0};
};
std::map<std::string, Samples> samples;

void Record(benchmark::State &state, const std::string &name, Sizes sizes, double seconds) {
    state.SetBytesProcessed(static_cast<int64_t>(sizes.inputBytes));
    state.counters["out_bytes"] = static_cast<double>(sizes.outputBytes);
    state.counters["out/in"] =
        sizes.inputBytes ? static_cast<double>(sizes.outputBytes) / static_cast<double>(sizes.inputBytes) : 0;
    Samples &s = samples[name];
    s.speeds.push_back(static_cast<double>(sizes.inputBytes) / 1e6 / seconds);
    s.sizes = sizes;
}

void BenchOurs(benchmark::State &state, int level) {
    Stream *sink = OpenStream("/dev/null", "wb");
    for (auto _ : state) {
        auto start = Clock::now();
        Sizes sizes = DeflateOurs(level, sink);
        Record(state, "ours " + std::to_string(level), sizes, Seconds(start));
    }
    CloseStream(sink);
}

void BenchZlib(benchmark::State &state, int level) {
    for (auto _ : state) {
        auto start = Clock::now();
        Sizes sizes = DeflateZlib(level);
        Record(state, "zlib " + std::to_string(level), sizes, Seconds(start));
    }
}

uint32_t ByteTableCrc(const uint8_t *data, size_t size) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t n = 0; n < size; ++n) c = CrcTable[(c ^ data[n]) & 0xFF] ^ (c >> 8);
    return ~c;
}

std::vector<uint8_t> CrcData() {
    std::vector<uint8_t> data(16 << 20);
    uint32_t x = 12345;
    for (uint8_t &b : data) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    return data;
}

void BenchCrcOurs(benchmark::State &state) {
    std::vector<uint8_t> data = CrcData();
    for (auto _ : state) {
        uint32_t value = 0;
        for (size_t at = 0; at < data.size(); at += 65536) value = UpdateCrc(value, data.data() + at, 65536);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BenchCrcByteTable(benchmark::State &state) {
    std::vector<uint8_t> data = CrcData();
    for (auto _ : state) benchmark::DoNotOptimize(ByteTableCrc(data.data(), data.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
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

// Our output of every level once, digested.
void PrintDigests(const std::vector<int> &levels) {
    char name[] = "/tmp/pzip_bench_XXXXXX";
    int handle = mkstemp(name);
    if (handle < 0) return;
    close(handle);
    for (int level : levels) {
        Stream *sink = OpenStream(name, "wb");
        Sizes sizes = DeflateOurs(level, sink);
        CloseStream(sink);
        std::printf("level %d: %llu bytes, digest of our output %016llx\n", level,
                    static_cast<unsigned long long>(sizes.outputBytes),
                    static_cast<unsigned long long>(DigestFile(name)));
    }
    unlink(name);
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void PrintSummary(const std::vector<int> &levels) {
    std::printf("\nmedians of %zu repetitions\n", samples.empty() ? 0 : samples.begin()->second.speeds.size());
    std::printf("level  ours MB/s  zlib MB/s  speed ratio  ours bytes   zlib bytes   size vs zlib\n");
    for (int level : levels) {
        const Samples &ours = samples["ours " + std::to_string(level)];
        const Samples &zlib = samples["zlib " + std::to_string(level)];
        double oursSpeed = Median(ours.speeds), zlibSpeed = Median(zlib.speeds);
        std::printf("%5d  %9.1f  %9.1f  %10.2fx  %11llu  %11llu  %+10.2f%%\n", level, oursSpeed, zlibSpeed,
                    zlibSpeed > 0 ? oursSpeed / zlibSpeed : 0.0,
                    static_cast<unsigned long long>(ours.sizes.outputBytes),
                    static_cast<unsigned long long>(zlib.sizes.outputBytes),
                    zlib.sizes.outputBytes
                        ? 100.0 * (static_cast<double>(ours.sizes.outputBytes) /
                                       static_cast<double>(zlib.sizes.outputBytes) -
                                   1.0)
                        : 0.0);
    }
}

// ---- One big entry on every thread ------------------------------------------
// With a single file in the list, its bytes are held in memory and deflated
// at level 6 as one entry with one thread and with every processor (the
// entry shared out over the threads, the same bytes), CRC included, into a
// sink that only counts; the summary gives the medians and the speed-up.

constexpr int SPLIT_LEVEL = 6;
std::vector<uint8_t> splitInput;

struct MemoryInput {
    EntryInput entry;   // first: the engine's reader gets it
    size_t next;
};

uint16_t ReadFromMemory(EntryInput *input, uint8_t *buffer, uint16_t size) {
    MemoryInput *m = reinterpret_cast<MemoryInput *>(input);
    size_t left = splitInput.size() - m->next;
    uint16_t count = left < size ? static_cast<uint16_t>(left) : size;
    std::memcpy(buffer, splitInput.data() + m->next, count);
    m->next += count;
    input->taken += count;
    input->delivered += count;
    input->crc = UpdateCrc(input->crc, buffer, count);
    return count;
}

bool CountOnly(void *context, const uint8_t *, size_t count) {
    *static_cast<uint64_t *>(context) += count;
    return true;
}
uint16_t NotRewindable(void *) { return 0; }

void BenchSplit(benchmark::State &state, int threads) {
    for (auto _ : state) {
        auto start = Clock::now();
        MemoryInput input{};
        StartEntryInput(&input.entry, -1, 0, nullptr, nullptr);
        uint64_t written = 0;
        uint16_t attributes = 0xFFFF, method = 8, flags = 8;
        StartBitWriter(engine, &input.entry, EntryOutput{&written, CountOnly, NotRewindable});
        engine->reader = ReadFromMemory;
        ct_init(engine, SPLIT_LEVEL, &attributes, &method);
        DeflateSplit(engine, SPLIT_LEVEL, &flags, threads);
        if (engine->failure != 0) std::fprintf(stderr, "error %d\n", engine->failure);
        Record(state, "split " + std::to_string(threads), Sizes{input.entry.delivered, written}, Seconds(start));
    }
    engine->reader = ReadSourceChunk;
}

// Registers the two runs when the list is one file; false otherwise.
bool RegisterSplit(int32_t *allThreads) {
    if (fileNames.size() != 1) return false;
    std::ifstream in(fileNames[0], std::ios::binary | std::ios::ate);
    splitInput.resize(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char *>(splitInput.data()), static_cast<std::streamsize>(splitInput.size()));
    *allThreads = ProcessorsAvailable();
    for (int32_t threads : {1, *allThreads}) {
        benchmark::RegisterBenchmark(("split/threads:" + std::to_string(threads) + "/level:6").c_str(), BenchSplit,
                                     threads)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}

void PrintSplitSummary(int32_t allThreads) {
    double one = Median(samples["split 1"].speeds);
    double all = Median(samples["split " + std::to_string(allThreads)].speeds);
    std::printf("\none entry of %.1f MB at level %d, in memory: 1 thread %.1f MB/s, %d threads %.1f MB/s, "
                "speed-up %.2fx (%llu bytes)\n",
                static_cast<double>(splitInput.size()) / 1e6, SPLIT_LEVEL, one, allThreads, all,
                one > 0 ? all / one : 0.0, static_cast<unsigned long long>(samples["split 1"].sizes.outputBytes));
}

}  // namespace

int main(int argc, char **argv) {
    // Our defaults come first, so that flags on the command line override them.
    std::vector<char *> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=5";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions, interleave, aggregates});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (count < 2) {
        std::fprintf(stderr, "usage: deflate_bench [benchmark flags] files.txt [level...]\n");
        return 2;
    }
    fileNames = ReadList(args[1]);
    std::vector<int> levels;
    for (int n = 2; n < count; ++n) levels.push_back(std::atoi(args[n]));
    if (levels.empty()) levels = {1, 6, 9};
    engine = CreateEngine();
    if (!engine) return 1;
    std::optional<uint64_t> total = WarmUp(fileNames);
    if (!total) {
        ReleaseEngine(engine);
        return 1;
    }
    std::printf("input: %zu files, %.1f MB\n", fileNames.size(), static_cast<double>(*total) / 1e6);
    if (std::getenv("PZIP_BENCH_DIGEST")) PrintDigests(levels);

    for (int level : levels) {
        std::string suffix = "/level:" + std::to_string(level);
        benchmark::RegisterBenchmark(("deflate/ours" + suffix).c_str(), BenchOurs, level)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("deflate/zlib" + suffix).c_str(), BenchZlib, level)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    int32_t allThreads = 0;
    bool split = RegisterSplit(&allThreads);
    benchmark::RegisterBenchmark("crc32/ours", BenchCrcOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("crc32/byte_table", BenchCrcByteTable)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary(levels);
    if (split) PrintSplitSummary(allThreads);
    ReleaseEngine(engine);
    return 0;
}
