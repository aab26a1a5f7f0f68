// One entry deflated on several threads: byte for byte the output of one
// engine on one thread, at every level and thread count, on inputs built to
// strain the joining of chunk parses (long runs, periods near the window and
// near the chunk, long matches across chunk ends, stored blocks, random
// bytes, text and the project's own sources). Small chunks put many chunk
// ends into little input.
#include <gtest/gtest.h>
#include <zlib.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "deflate/deflate.h"
#include "deflate/engine_internal.h"
#include "deflate/split/split_internal.h"
#include "engine_harness.h"
#include "platform/fault.h"
#include "platform/file_ops.h"
#include "platform/task_board.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t kChunk = 256 * 1024;   // the smallest chunk the split takes

struct Output {
    std::string bytes;
    size_t failAfter = 0;   // a write that would pass this many bytes fails (0: none)
};

bool Append(void *context, const uint8_t *data, size_t count) {
    Output *output = static_cast<Output *>(context);
    if (output->failAfter != 0 && output->bytes.size() + count > output->failAfter) return false;
    output->bytes.append(reinterpret_cast<const char *>(data), count);
    return true;
}

// Faults put into one deflate.
struct Faults {
    uint64_t readFailsAfter = 0;   // the first read past this many bytes fails
    size_t writeFailsAfter = 0;
    int haltAtReport = 0;          // the progress hook stops the entry at its nth report
    int32_t failAllocation = 0;
};
const Faults kNoFaults;

uint64_t readLimit = 0;
uint16_t ReadFailingLate(EntryInput *input, uint8_t *buffer, uint16_t size) {
    if (input->delivered >= readLimit) {
        input->readFailed = true;
        return READ_CHUNK_FAILED;
    }
    return ReadSourceChunk(input, buffer, size);
}

struct Halting {
    int reports = 0;
    int haltAt = 0;
    std::vector<uint64_t> taken;   // what each report told
};
int16_t HaltingProgress(void *context, uint64_t taken) {
    Halting *h = static_cast<Halting *>(context);
    h->taken.push_back(taken);
    return ++h->reports == h->haltAt ? ERR_INTERRUPTED : 0;
}
const EntryHooks kHaltingHooks = {HaltingProgress, nullptr};
uint16_t Rewindable(void *) { return 1; }

struct Result {
    std::string data;
    uint32_t compressedSize;
    uint16_t attributes, method, flags;
    uint32_t crc;
    uint64_t delivered;
    int16_t failure;
    std::string failureContext;
    bool readFailed;
    int reports;               // progress reports the hook heard
    std::vector<uint64_t> taken;
    bool operator==(const Result &o) const {
        return data == o.data && compressedSize == o.compressedSize && attributes == o.attributes &&
               method == o.method && flags == o.flags && crc == o.crc && delivered == o.delivered &&
               failure == o.failure && readFailed == o.readFailed && reports == o.reports && taken == o.taken;
    }
};

// The board the split's tasks go to, or null: threads of its own.
TaskBoard *splitBoard = nullptr;

// Deflates the file at path on threads threads (1: the engine alone).
Result Deflate(const std::string &path, int level, int threads, SplitCounts *counts = nullptr,
               const Faults &faults = kNoFaults) {
    pztest::ScopedEngine engine;
    Output output;
    output.failAfter = faults.writeFailsAfter;
    EntryInput input;
    Halting halting;
    halting.haltAt = faults.haltAtReport;
    StartEntryInput(&input, OpenInputFile(path.c_str()), 0, &kHaltingHooks, &halting);
    if (faults.readFailsAfter != 0) {
        readLimit = faults.readFailsAfter;
        engine.get()->reader = ReadFailingLate;
    }
    if (faults.failAllocation != 0) ArmFault(0, faults.failAllocation);
    Result r{};
    r.attributes = 0xFFFF;
    r.method = 8;
    r.flags = 8;
    StartBitWriter(engine.get(), &input, EntryOutput{&output, Append, Rewindable});
    ct_init(engine.get(), static_cast<int16_t>(level), &r.attributes, &r.method);
    if (threads == 1) {
        PrepareMatcher(engine.get(), static_cast<int16_t>(level), &r.flags);
        r.compressedSize = DeflateStream(engine.get());
    } else {
        r.compressedSize =
            DeflateSplit(engine.get(), static_cast<int16_t>(level), &r.flags, threads, kChunk, counts, splitBoard);
    }
    if (faults.failAllocation != 0) DisarmFault();
    CloseInputFile(input.handle);
    r.readFailed = input.readFailed;
    r.reports = halting.reports;
    r.taken = halting.taken;
    r.data = output.bytes;
    r.crc = input.crc;
    r.delivered = input.delivered;
    r.failure = engine.get()->failure;
    if (engine.get()->failureContext) r.failureContext = engine.get()->failureContext;
    return r;
}

std::string Periodic(size_t period, size_t size, uint32_t seed) {
    std::string piece = pztest::RandomBytes(period, seed);
    std::string out;
    while (out.size() < size) out += piece;
    out.resize(size);
    return out;
}

// A run of one byte with a few other bytes dropped in: the parses of two
// chunks follow the run at different phases and seldom meet.
std::string LongRun(size_t size) {
    std::string out(size, 'a');
    for (size_t n = 1; n < 8; ++n) out[n * size / 8 + n * 7] = 'b';
    return out;
}

// Long copies at many distances, with a changed byte now and then: matches
// of 258 bytes run over every chunk end.
std::string LongCopies(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string out = pztest::RandomBytes(40000, seed);
    while (out.size() < size) {
        size_t distance = 1000 + random() % 31000;
        size_t length = 2000 + random() % 20000;
        size_t from = out.size() - distance;
        for (size_t n = 0; n < length; ++n) out += out[from + n];
        out[out.size() - 1 - random() % length] ^= 0x55;
    }
    out.resize(size);
    return out;
}

// Random stretches between compressible ones: stored blocks next to coded
// ones, ending before and after the window slides.
std::string StoredAndCoded(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string out;
    while (out.size() < size) {
        out += pztest::RandomBytes(5000 + random() % 60000, static_cast<uint32_t>(random()));
        out += pztest::MixedInput(static_cast<uint32_t>(random()), 3000 + random() % 30000);
    }
    out.resize(size);
    return out;
}

// The project's own sources, one after another, as real text.
std::string Sources(size_t size) {
    std::string out;
    const char *folders[] = {"src/deflate", "src/driver", "src/archive", "src/api", "src/select", "tests/deflate"};
    while (out.size() < size) {
        for (const char *folder : folders) {
            std::string path = std::string(PZIP_SOURCE_DIR) + "/" + folder;
            DIR *dir = opendir(path.c_str());
            if (!dir) continue;
            std::vector<std::string> names;
            while (dirent *d = readdir(dir))
                if (d->d_name[0] != '.') names.push_back(d->d_name);
            closedir(dir);
            std::sort(names.begin(), names.end());
            for (const std::string &name : names) out += pztest::ReadFile(path + "/" + name);
        }
    }
    out.resize(size);
    return out;
}

// No string of three bytes twice (the start of a de Bruijn sequence of
// three-byte words): nothing but literals, so the parses of two chunks never
// both stand clean after a match and the entry's thread parses on over all
// of it, through several token stores.
std::string NoRepeats(size_t size) {
    std::string out;
    uint8_t word[4] = {0, 0, 0, 0};
    // Lyndon words of length dividing 3, in order, give every three-byte
    // string once.
    int n = 1;
    for (;;) {
        if (3 % n == 0)
            for (int k = 1; k <= n; ++k) out += static_cast<char>(word[k]);
        if (out.size() >= size) break;
        n = 3;
        while (word[n] == 255) --n;
        if (n == 0) break;
        word[n]++;
        for (int k = n + 1; k <= 3; ++k) word[k] = word[k - n];
    }
    out.resize(size);
    return out;
}

struct SplitCase {
    const char *name;
    std::string (*make)();
};

const SplitCase kCases[] = {
    {"Text", [] { return pztest::MixedInput(31, 2500000); }},
    {"Sources", [] { return Sources(2200000); }},
    {"Random", [] { return pztest::RandomBytes(1600000, 32); }},
    {"LongRun", [] { return LongRun(2000000); }},
    {"PeriodInReach", [] { return Periodic(32505, 1800000, 33); }},
    {"PeriodOfTheWindow", [] { return Periodic(32768, 1800000, 34); }},
    {"PeriodNearTheChunk", [] { return Periodic(kChunk - 77, 1800000, 35); }},
    {"LongCopies", [] { return LongCopies(2000000, 36); }},
    {"StoredAndCoded", [] { return StoredAndCoded(2300000, 37); }},
    {"NoRepeats", [] { return NoRepeats(1200000); }},
    // Below two chunks: one engine deflates it from the buffer.
    {"Small", [] { return pztest::MixedInput(38, 300000); }},
    {"Empty", [] { return std::string(); }},
    // A length that leaves the last chunk between a half and a whole one.
    {"OddLength", [] { return pztest::MixedInput(39, 5 * kChunk + kChunk / 2 + 12345); }},
    // A rest just past one and a half chunks, short of what a parse reads
    // past a chunk's end with the smallest chunk: it used to be handed out
    // neither as a chunk nor as the last one, and the entry waited for ever.
    {"RestShortOfTheOverrun", [] { return pztest::MixedInput(48, 2 * kChunk + kChunk + kChunk / 2 + 4000); }},
};

class SplitDeflateTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitDeflateTest, EveryLevelAndThreadCountGivesTheBytesOfOneThread) {
    pztest::TempDir dir;
    std::string path = dir / "input.bin";
    std::string input = GetParam().make();
    pztest::WriteFile(path, input);
    uint64_t joins = 0, parsedHere = 0, greedyJoins = 0;
    for (int level = 1; level <= 9; ++level) {
        Result serial = Deflate(path, level, 1);
        ASSERT_EQ(serial.failure, 0);
        ASSERT_EQ(serial.delivered, input.size());
        for (int threads : {2, 3, 16}) {
            SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(threads) + " threads");
            SplitCounts counts{};
            Result split = Deflate(path, level, threads, &counts);
            if (level >= 4 && input.size() >= 2 * kChunk) {
                joins += counts.joins;
                parsedHere += counts.bytesParsedHere;
            }
            if (level <= 3 && input.size() >= 2 * kChunk) greedyJoins += counts.joins;
            EXPECT_TRUE(split == serial) << "output of " << split.data.size() << " bytes against "
                                         << serial.data.size();
            if (!(split == serial)) {
                size_t n = 0;
                while (n < split.data.size() && n < serial.data.size() && split.data[n] == serial.data[n]) ++n;
                ADD_FAILURE() << "first differing byte at " << n;
                return;
            }
        }
    }
    // Both ways are taken: text joins at once, and a period just inside
    // the window makes the parses of two chunks miss each other; where
    // there are no matches at all, none meet.
    std::string name = GetParam().name;
    if (name == "Text") {
        EXPECT_EQ(parsedHere, 0u);
    }
    if (name == "PeriodInReach" || name == "NoRepeats") {
        EXPECT_GT(parsedHere, 0u);
    }
    if (input.size() >= 2 * kChunk && name != "NoRepeats") {
        EXPECT_GT(joins, 0u);
    }
    // The greedy levels meet too, where the parses agree long enough.
    if (name == "Text" && input.size() >= 2 * kChunk) {
        EXPECT_GT(greedyJoins, 0u);
    }
}

// A worker parses only a little past its chunk's end, and where the next
// chunk's parse is met later, the entry's thread parses on in short steps
// until they meet. A run of a 7-byte period across each chunk's end keeps
// the two parses apart (each takes the longest matches from where it
// stands, at a different phase) until the run ends, from 5 KB to 40 KB
// past the chunk's start: every chunk's parse is still met, with the bytes
// of one thread, and the entry's thread parses little more than the runs
// (a whole step of 64 KB at each chunk would be over the bound).
TEST(SplitDeflateJoins, ParsesMeetingPastTheOverrunJoinAfterShortSteps) {
    const uint32_t reach[] = {5000, 20000, 40000};
    const uint32_t chunks = 8;
    std::string input = pztest::MixedInput(49, chunks * kChunk);
    uint64_t runs = 0;
    for (uint32_t k = 1; k < chunks; ++k) {
        uint32_t past = reach[k % 3];
        runs += past;
        for (uint32_t n = 0; n < 3000 + past; ++n) input[k * kChunk - 3000 + n] = "pzlkorn"[n % 7];
    }
    pztest::TempDir dir;
    std::string path = dir / "input.bin";
    pztest::WriteFile(path, input);
    for (int level : {4, 6, 9}) {
        SCOPED_TRACE("level " + std::to_string(level));
        Result serial = Deflate(path, level, 1);
        SplitCounts counts{};
        Result split = Deflate(path, level, 3, &counts);
        EXPECT_TRUE(split == serial);
        EXPECT_FALSE(counts.deflatedAgain);
        EXPECT_EQ(counts.joins, chunks - 1);
        EXPECT_GT(counts.bytesParsedHere, 0u);
        EXPECT_LE(counts.bytesParsedHere, runs + (chunks - 1) * 16384u);
    }
}

// The split's work is set by the entry and the threads alone: variables of
// the host's environment never reach it (a stray one once set the count of
// parses at levels 1 to 3, and a negative value broke the split).
TEST(SplitDeflateJoins, EnvironmentNeverChangesTheSplit) {
    pztest::TempDir dir;
    std::string path = dir / "input.bin";
    pztest::WriteFile(path, pztest::MixedInput(47, 3 * 1024 * 1024));
    for (int level : {1, 3}) {
        SCOPED_TRACE("level " + std::to_string(level));
        Result serial = Deflate(path, level, 1);
        SplitCounts plain{};
        Result expected = Deflate(path, level, 4, &plain);
        ASSERT_TRUE(expected == serial);
        for (const char *value : {"-1000", "1000000", "x"}) {
            SCOPED_TRACE(std::string("PC=") + value);
            setenv("PC", value, 1);
            SplitCounts counts{};
            Result split = Deflate(path, level, 4, &counts);
            unsetenv("PC");
            EXPECT_TRUE(split == serial);
            EXPECT_EQ(counts.joins, plain.joins);
            EXPECT_EQ(counts.bytesParsedHere, plain.bytesParsedHere);
        }
    }
}

// Holds back the parse of the fifth chunk, so that the stream waits inside
// the fourth while the other parses run ahead and the ring is read on.
void HoldFifthChunk(uint64_t start) {
    if (start == 4 * kChunk) std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// While the stream waits for a late parse, the blocks still to come from
// the parses already done (stored ones among them) keep their input in the
// ring: read on, it used to take their place, and a stored block went out
// with input from a ring's length further on.
TEST(SplitDeflateRing, LateParseKeepsTheInputOfBlocksStillToCome) {
    pztest::TempDir dir;
    std::string path = dir / "input.bin";
    // Text whose last block, open where the fourth chunk's parse joins,
    // began more than a stored block's reach before; then random bytes a
    // little into that chunk, which go out stored; then text again.
    std::string input;
    for (int n = 0; input.size() < 3 * kChunk + 20000; ++n) input += pztest::Text("line " + std::to_string(n), 500);
    input += pztest::RandomBytes(60000, 4);
    for (int n = 0; input.size() < 16 * kChunk; ++n) input += pztest::Text("more " + std::to_string(n), 500);
    pztest::WriteFile(path, input);
    Result serial = Deflate(path, 6, 1);
    ASSERT_EQ(serial.failure, 0);
    for (int threads : {2, 3}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        SplitCounts counts{};
        counts.beforeParse = HoldFifthChunk;
        Result split = Deflate(path, 6, threads, &counts);
        EXPECT_TRUE(split == serial);
        bool whole = false;
        EXPECT_TRUE(pztest::InflateRaw(split.data, &whole) == pztest::ReadFile(path) && whole);
    }
}

// An input several rings long, the ring read over and over: every block's
// input, summed on a worker where it lies in the ring (some across its
// end), chains into the checksum of one thread, with the same bytes.
TEST(SplitDeflateRing, InputManyRingsLongIsSummedAcrossTheRingsEnd) {
    pztest::TempDir dir;
    std::string path = dir / "input.bin";
    std::string input = pztest::MixedInput(45, 14000000);
    pztest::WriteFile(path, input);
    for (int level : {1, 6}) {
        Result serial = Deflate(path, level, 1);
        ASSERT_EQ(serial.failure, 0);
        EXPECT_EQ(serial.crc, crc32(0, reinterpret_cast<const Bytef *>(input.data()), static_cast<uInt>(input.size())));
        for (int threads : {2, 16}) {
            SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(threads) + " threads");
            SplitCounts counts{};
            Result split = Deflate(path, level, threads, &counts);
            EXPECT_TRUE(split == serial);
            EXPECT_EQ(counts.limitMet, 0u);
        }
    }
}

// The match bits the block ends count come from a distance's top bit:
// the distance code's extra bits and 5 at every distance and length.
TEST(SplitTokenCounts, MatchBitsAreFivePlusTheDistanceCodesExtraBits) {
    for (uint32_t distance = 1; distance <= 32768; ++distance)
        for (uint32_t length : {3u, 4u, 130u, 258u}) {
            uint32_t word = (MATCH_SYMBOL + length - MIN_MATCH) | ((distance - 1) << 16);
            ASSERT_EQ(MatchBits(word), 5u + DistanceExtraBits[DistanceCode(distance - 1)]) << distance;
            ASSERT_EQ(SymbolLength(word), length);
        }
}

// A fault while the input is read or the output written ends the entry as
// it ends a run on one thread: the same failure, after the same reports (a
// block's reports are told before it is written, as one thread reads that
// far before it writes the block).
TEST(SplitDeflateFaults, ReadWriteAndProgressFailuresEndTheEntryAsOnOneThread) {
    pztest::TempDir dir;
    std::string path = dir / "input.bin";
    pztest::WriteFile(path, pztest::MixedInput(41, 3 * 1024 * 1024));
    struct Row {
        const char *name;
        Faults faults;
    };
    std::vector<Row> rows(4);
    rows[0].name = "read fails early";
    rows[0].faults.readFailsAfter = 100000;
    rows[1].name = "read fails late";
    rows[1].faults.readFailsAfter = 2900000;
    rows[2].name = "write fails";
    rows[2].faults.writeFailsAfter = 300000;
    rows[3].name = "progress stops the entry";
    rows[3].faults.haltAtReport = 40;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Result serial = Deflate(path, 6, 1, nullptr, row.faults);
        ASSERT_NE(serial.failure != 0 || serial.readFailed, false);
        for (int threads : {2, 16}) {
            Result split = Deflate(path, 6, threads, nullptr, row.faults);
            EXPECT_EQ(split.failure, serial.failure) << threads << " threads";
            EXPECT_EQ(split.readFailed, serial.readFailed) << threads << " threads";
            EXPECT_EQ(split.reports, serial.reports) << threads << " threads";
            // A read failure ends the input: what was read is deflated as
            // the serial run deflates it.
            if (row.faults.readFailsAfter != 0) {
                EXPECT_TRUE(split == serial) << threads << " threads";
            }
        }
    }
}

// Memory short for any of the split's own needs never spoils the entry:
// the work falls back to one engine and the bytes are the same, or the
// entry fails where a run on one thread fails for want of memory.
TEST(SplitDeflateFaults, EveryAllocationFailingInTurnGivesTheSameBytesOrAMemoryFailure) {
    pztest::TempDir dir;
    std::string path = dir / "input.bin";
    pztest::WriteFile(path, pztest::MixedInput(42, 1300000));
    Result serial = Deflate(path, 7, 1);
    ASSERT_EQ(serial.failure, 0);
    int32_t made = 0;
    {
        ArmFault(0, 0);
        Deflate(path, 7, 3);
        made = CountedAllocations();
        DisarmFault();
    }
    ASSERT_GT(made, 10);
    for (int32_t n = 1; n <= made; ++n) {
        Faults faults;
        faults.failAllocation = n;
        Result split = Deflate(path, 7, 3, nullptr, faults);
        if (split.failure == 0) {
            EXPECT_TRUE(split == serial) << "allocation " << n;
        } else {
            static const std::set<std::string> kShortOfMemory = {"no memory for the block buffers",
                                                                "window allocation", "hash table allocation"};
            EXPECT_EQ(kShortOfMemory.count(split.failureContext), 1u)
                << "allocation " << n << ": " << split.failure << " " << split.failureContext;
        }
    }
}

// A run of one byte is one long block of the longest matches after another
// (16383 of them, 4 MB of input each): the input is read far past the last
// block written, and every report of those reads waits for it. None may be
// dropped or merged: the reports are those of one thread, each once.
TEST(SplitDeflateRing, ReportsWaitingForLongBlocksAreEveryOneTold) {
    pztest::TempDir dir;
    std::string path = dir / "input.bin";
    pztest::WriteFile(path, LongRun(12 * 1024 * 1024));
    Result serial = Deflate(path, 6, 1);
    ASSERT_EQ(serial.failure, 0);
    ASSERT_GT(serial.reports, 300);
    for (int threads : {2, 3}) {
        Result split = Deflate(path, 6, threads);
        EXPECT_TRUE(split == serial) << threads << " threads: " << split.reports << " reports against "
                                     << serial.reports;
    }
}

// Each limit of the split's own records, met (made to be met) where it is
// checked: the entry leaves the split and is deflated again by its engine
// alone, with the bytes, the result and every report of one thread. Text
// reaches the limits of the joins and the blocks; input without repeats,
// where no two parses meet, those of the parse that goes on on the entry's
// thread.
// Every parse but the first fails, so that the first goes on over the
// whole input on the entry's thread.
bool FailAllButFirst(uint64_t start) { return start != 0; }

TEST(SplitDeflateLimits, EveryLimitMetFallsBackToOneEngineWithTheSameBytesAndReports) {
    pztest::TempDir dir;
    std::string text = dir / "text.bin", unmatched = dir / "unmatched.bin";
    pztest::WriteFile(text, pztest::MixedInput(43, 2600000));
    pztest::WriteFile(unmatched, NoRepeats(1500000));
    struct Row {
        const char *name;
        uint32_t limit;
        const std::string *path;
    };
    const Row rows[] = {
        {"block in too many stretches", 1, &text},        {"last block in too many stretches", 2, &text},
        {"stream cannot start", 3, &text},                {"stream cannot take a join", 4, &text},
        {"stream cannot take a fresh store", 5, &unmatched}, {"no free store", 6, &unmatched},
        {"ring held with no block to free it", 7, &unmatched}, {"parse on this thread failed", 8, &unmatched},
        {"no room for the reports", 9, &text},
    };
    for (const std::string *path : {&text, &unmatched}) {
        for (int level : {1, 3, 4, 9}) {
            Result serial = Deflate(*path, level, 1);
            ASSERT_EQ(serial.failure, 0);
            for (const Row &row : rows) {
                if (row.path != path) continue;
                for (int threads : {2, 5}) {
                    SCOPED_TRACE(std::string(row.name) + ", level " + std::to_string(level) + ", " +
                                 std::to_string(threads) + " threads");
                    SplitCounts counts{};
                    counts.forceLimit = row.limit;
                    // The greedy parses meet on input without repeats: the
                    // limits of the parse on the entry's thread are reached
                    // there with the workers' parses failing.
                    if (level <= 3 && path == &unmatched) counts.failParse = FailAllButFirst;
                    Result split = Deflate(*path, level, threads, &counts);
                    EXPECT_EQ(counts.limitMet, row.limit);
                    EXPECT_TRUE(counts.deflatedAgain);
                    EXPECT_EQ(split.failure, 0) << split.failureContext;
                    EXPECT_TRUE(split == serial) << split.data.size() << " bytes against " << serial.data.size()
                                                 << ", " << split.reports << " reports against " << serial.reports;
                }
            }
        }
    }
}

// Deflated again, the output must begin with what the split wrote: a file
// changed between the two reads ends the entry as lost (17), never with
// the old start before the new rest.
int passes = 0;
uint16_t ReadChangingOnSecondPass(EntryInput *input, uint8_t *buffer, uint16_t size) {
    if (input->delivered == 0) ++passes;
    uint16_t got = ReadSourceChunk(input, buffer, size);
    if (passes > 1 && got != 0 && got != READ_CHUNK_FAILED) buffer[0] ^= 0x20;
    return got;
}

TEST(SplitDeflateLimits, InputThatChangedBeforeItIsReadAgainEndsTheEntryAsLost) {
    pztest::TempDir dir;
    std::string path = dir / "input.bin";
    pztest::WriteFile(path, pztest::MixedInput(44, 2000000));
    pztest::ScopedEngine engine;
    Output output;
    EntryInput input;
    StartEntryInput(&input, OpenInputFile(path.c_str()), 0, nullptr, nullptr);
    engine.get()->reader = ReadChangingOnSecondPass;
    passes = 0;
    uint16_t attributes = 0xFFFF, method = 8, flags = 0;
    StartBitWriter(engine.get(), &input, EntryOutput{&output, Append, Rewindable});
    ct_init(engine.get(), 6, &attributes, &method);
    SplitCounts counts{};
    counts.forceLimit = 2;  // at the last block: most of the output is written
    DeflateSplit(engine.get(), 6, &flags, 3, kChunk, &counts);
    CloseInputFile(input.handle);
    EXPECT_TRUE(counts.deflatedAgain);
    EXPECT_EQ(engine.get()->failure, ERR_INCOMPLETE);
}

// A pipe cannot be read again: where the split meets a limit on one, the
// entry ends as lost (17), as before, with nothing written twice.
TEST(SplitDeflateLimits, LimitMetOnAPipeEndsTheEntryAsLost) {
    std::string bytes = pztest::MixedInput(47, 1500000);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::thread feed([&] {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t wrote = write(ends[1], bytes.data() + done, bytes.size() - done);
            if (wrote <= 0) break;
            done += static_cast<size_t>(wrote);
        }
        close(ends[1]);
    });
    pztest::ScopedEngine engine;
    Output output;
    EntryInput input;
    StartEntryInput(&input, ends[0], 0, nullptr, nullptr);
    uint16_t attributes = 0xFFFF, method = 8, flags = 0;
    StartBitWriter(engine.get(), &input, EntryOutput{&output, Append, Rewindable});
    ct_init(engine.get(), 6, &attributes, &method);
    SplitCounts counts{};
    counts.forceLimit = 4;
    DeflateSplit(engine.get(), 6, &flags, 3, kChunk, &counts);
    // The rest of the pipe is read so that the feeding ends.
    char drain[65536];
    while (read(ends[0], drain, sizeof drain) > 0) {
    }
    feed.join();
    close(ends[0]);
    EXPECT_TRUE(counts.deflatedAgain);
    EXPECT_EQ(engine.get()->failure, ERR_INCOMPLETE);
}

// Threads that cannot be started: the split goes on with those that did,
// or with its own engine alone when none did; the bytes and reports are
// always those of one thread, and nothing aborts.
TEST(SplitDeflateThreads, ThreadsThatCannotStartGiveTheBytesOfOneThread) {
    pztest::TempDir dir;
    std::string path = dir / "input.bin";
    pztest::WriteFile(path, pztest::MixedInput(45, 2 * 1024 * 1024));
    Result serial = Deflate(path, 6, 1);
    ASSERT_EQ(serial.failure, 0);
    const int threads = 4;
    for (int first = 1; first <= threads; ++first) {
        for (int count : {1, -1}) {
            SCOPED_TRACE("start " + std::to_string(first) + (count < 0 ? " and all after it" : " alone") + " fails");
            ArmThreadStartFault(first, count);
            Result split = Deflate(path, 6, threads);
            int32_t asked = CountedThreadStarts();
            ArmThreadStartFault(-1, 0);
            // The first start that fails ends the starting: the system is at its limit.
            EXPECT_EQ(asked, first);
            EXPECT_TRUE(split == serial);
        }
    }
}

// Faults on the split's workers: a block image that cannot get memory is
// written by the entry's thread itself, and a parse that fails is dropped
// (the parse before it goes on over its chunk): the bytes of one thread.
bool FailEveryThirdParse(uint64_t start) { return start / kChunk % 3 == 1; }

TEST(SplitDeflateThreads, FaultsOnTheWorkersGiveTheBytesOfOneThread) {
    pztest::TempDir dir;
    std::string path = dir / "input.bin";
    pztest::WriteFile(path, StoredAndCoded(2 * 1024 * 1024, 46));
    Result serial = Deflate(path, 5, 1);
    ASSERT_EQ(serial.failure, 0);
    {
        SplitCounts counts{};
        counts.failParse = FailEveryThirdParse;
        Result split = Deflate(path, 5, 3, &counts);
        EXPECT_TRUE(split == serial) << "failed parses";
        EXPECT_GT(counts.bytesParsedHere, 0u);
    }
    ArmWorkerFault(0, 0);
    Deflate(path, 5, 3);
    int32_t made = CountedAllocations();
    DisarmFault();
    ASSERT_GT(made, 0);
    for (int32_t n = 1; n <= made + 1; ++n) {
        ArmWorkerFault(0, n);
        Result split = Deflate(path, 5, 3);
        DisarmFault();
        EXPECT_TRUE(split == serial) << "worker allocation " << n;
    }
}

// Workers lent through a board: threads that run its tasks until stopped,
// sleeping while none waits, as a pool's idle workers do.
struct Lenders {
    TaskBoard board;
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    std::vector<std::thread> threads;
    static void Wake(void *context, uint32_t) {
        Lenders *l = static_cast<Lenders *>(context);
        std::lock_guard<std::mutex> hold(l->lock);
        l->wake.notify_all();
    }
    explicit Lenders(int count) {
        StartTaskBoard(&board, Wake, this);
        for (int n = 0; n < count; ++n)
            threads.emplace_back([this] {
                std::unique_lock<std::mutex> hold(lock);
                while (!stopping) {
                    uint64_t posted = board.posted.load();
                    hold.unlock();
                    bool ran = RunOfferedTask(&board);
                    hold.lock();
                    if (!ran && board.posted.load() == posted && !stopping) wake.wait(hold);
                }
            });
        splitBoard = &board;
    }
    ~Lenders() {
        splitBoard = nullptr;
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
            wake.notify_all();
        }
        for (std::thread &t : threads) t.join();
    }
};

bool NoTask(void *) { return false; }

// However many workers are lent (none at all: the entry's thread runs
// every task itself), the bytes and reports are those of one thread; so
// they are where a limit is met with the tasks lent out, and where the
// board is too full to take the entry (its own engine deflates it).
TEST(SplitDeflateBoard, LentWorkersOrNoneGiveTheBytesOfOneThread) {
    pztest::TempDir dir;
    const std::pair<const char *, std::string> inputs[] = {
        {"text", pztest::MixedInput(31, 2500000)},
        {"period in reach", Periodic(32505, 1800000, 33)},
        {"no repeats", NoRepeats(1200000)},
        {"stored and coded", StoredAndCoded(2300000, 37)},
    };
    for (const auto &input : inputs) {
        std::string path = dir / "input.bin";
        pztest::WriteFile(path, input.second);
        for (int level : {1, 4, 6, 9}) {
            Result serial = Deflate(path, level, 1);
            ASSERT_EQ(serial.failure, 0);
            for (int lent : {0, 1, 4}) {
                Lenders lenders(lent);
                for (int threads : {2, 5}) {
                    SCOPED_TRACE(std::string(input.first) + ", level " + std::to_string(level) + ", " +
                                 std::to_string(lent) + " lent, " + std::to_string(threads) + " threads");
                    SplitCounts counts{};
                    Result split = Deflate(path, level, threads, &counts);
                    EXPECT_TRUE(split == serial) << split.data.size() << " bytes against " << serial.data.size();
                    if (input.first == std::string("text")) {
                        EXPECT_GT(counts.joins, 0u);
                    }
                }
            }
        }
    }
    std::string path = dir / "input.bin";
    pztest::WriteFile(path, pztest::MixedInput(31, 2500000));
    Result serial = Deflate(path, 6, 1);
    {
        Lenders lenders(3);
        SplitCounts counts{};
        counts.forceLimit = 4;  // the stream cannot take a join
        Result split = Deflate(path, 6, 4, &counts);
        EXPECT_TRUE(counts.deflatedAgain);
        EXPECT_TRUE(split == serial) << "a limit met with the tasks lent out";
    }
    {
        Lenders lenders(3);
        int others[BOARD_OFFERS];
        for (int &other : others) ASSERT_TRUE(OfferTasks(&lenders.board, &other, NoTask));
        SplitCounts counts{};
        Result split = Deflate(path, 6, 4, &counts);
        EXPECT_EQ(counts.joins, 0u) << "shared on a full board";
        EXPECT_TRUE(split == serial) << "a full board";
        for (int &other : others) WithdrawTasks(&lenders.board, &other);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, SplitDeflateTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SplitCase> &info) { return std::string(info.param.name); });

}  // namespace
