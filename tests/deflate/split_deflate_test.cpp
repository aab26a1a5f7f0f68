// One entry deflated on several threads: byte for byte the output of one
// engine on one thread, at every level and thread count, on inputs built to
// strain the joining of chunk parses (long runs, periods near the window and
// near the chunk, long matches across chunk ends, stored blocks, random
// bytes, text and the project's own sources). Small chunks put many chunk
// ends into little input.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "deflate/deflate.h"
#include "deflate/engine_internal.h"
#include "engine_harness.h"
#include "platform/fault.h"
#include "platform/file_ops.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t kChunk = 256 * 1024;   // the smallest chunk the split takes

struct Output {
    std::string bytes;
};

bool Append(void *context, const uint8_t *data, size_t count) {
    static_cast<Output *>(context)->bytes.append(reinterpret_cast<const char *>(data), count);
    return true;
}
uint16_t Rewindable(void *) { return 1; }

struct Result {
    std::string data;
    uint32_t compressedSize;
    uint16_t attributes, method, flags;
    uint32_t crc;
    uint64_t delivered;
    int16_t failure;
    bool operator==(const Result &o) const {
        return data == o.data && compressedSize == o.compressedSize && attributes == o.attributes &&
               method == o.method && flags == o.flags && crc == o.crc && delivered == o.delivered &&
               failure == o.failure;
    }
};

// Deflates the file at path on threads threads (1: the engine alone).
Result Deflate(const std::string &path, int level, int threads, SplitCounts *counts = nullptr) {
    pztest::ScopedEngine engine;
    Output output;
    EntryInput input;
    StartEntryInput(&input, OpenInputFile(path.c_str()), 0, nullptr, nullptr);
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
        r.compressedSize = DeflateSplit(engine.get(), static_cast<int16_t>(level), &r.flags, threads, kChunk, counts);
    }
    CloseInputFile(input.handle);
    r.data = output.bytes;
    r.crc = input.crc;
    r.delivered = input.delivered;
    r.failure = engine.get()->failure;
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
    const char *folders[] = {"src/deflate", "src/engine", "src/archive", "src/api", "src/select", "tests/deflate"};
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
    // Below two chunks: one engine deflates it from the buffer.
    {"Small", [] { return pztest::MixedInput(38, 300000); }},
    {"Empty", [] { return std::string(); }},
    // A length that leaves the last chunk between a half and a whole one.
    {"OddLength", [] { return pztest::MixedInput(39, 5 * kChunk + kChunk / 2 + 12345); }},
};

class SplitDeflateTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitDeflateTest, EveryLevelAndThreadCountGivesTheBytesOfOneThread) {
    pztest::TempDir dir;
    std::string path = dir / "input.bin";
    std::string input = GetParam().make();
    pztest::WriteFile(path, input);
    uint64_t joins = 0, parsedHere = 0;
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
    // the window makes the parses of two chunks miss each other.
    std::string name = GetParam().name;
    if (name == "Text") EXPECT_EQ(parsedHere, 0u);
    if (name == "PeriodInReach") EXPECT_GT(parsedHere, 0u);
    if (input.size() >= 2 * kChunk) EXPECT_GT(joins, 0u);
}

INSTANTIATE_TEST_SUITE_P(Inputs, SplitDeflateTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SplitCase> &info) { return std::string(info.param.name); });

}  // namespace
