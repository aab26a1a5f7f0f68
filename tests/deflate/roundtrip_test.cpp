// Every input of the table, at every level, comes back exactly through
// zlib's inflate, with the CRC zlib computes and the size the engine said.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "engine_harness.h"
#include "support/test_support.h"

namespace {

struct NamedInput {
    std::string name;
    std::string bytes;
};

std::string Text(size_t size) {
    std::string out;
    uint32_t n = 0;
    while (out.size() < size) {
        out += "Line " + std::to_string(n) + ": the quick brown fox jumps over the lazy dog " +
               std::to_string(n * 7919 % 1000) + "\n";
        ++n;
    }
    out.resize(size);
    return out;
}

std::vector<NamedInput> Inputs() {
    std::vector<NamedInput> inputs;
    inputs.push_back({"empty", ""});
    inputs.push_back({"one byte", "x"});
    inputs.push_back({"ten letters", "abcdefghij"});
    inputs.push_back({"200 repeats", std::string(200, 'a')});
    std::string all;
    for (int n = 0; n < 256; ++n) all += static_cast<char>(n);
    inputs.push_back({"all bytes", all});
    inputs.push_back({"32768 bytes", pztest::MixedInput(1, 32768)});
    // Repeats farther apart than the slide step, across more than one slide.
    std::string far = pztest::RandomBytes(30000, 2);
    std::string slid = far + pztest::MixedInput(3, 40000) + far + pztest::RandomBytes(20000, 4) + far;
    inputs.push_back({"past 65536 with repeats", slid});
    inputs.push_back({"1 MB text", Text(1 << 20)});
    inputs.push_back({"1 MB random", pztest::RandomBytes(1 << 20, 5)});
    return inputs;
}

void ExpectRoundTrip(const std::string &input, int level, const std::string &what) {
    SCOPED_TRACE(what + " at level " + std::to_string(level));
    pztest::DeflateRun run = pztest::DeflateBuffer(input, level);
    ASSERT_EQ(run.error, 0);
    EXPECT_EQ(run.compressedSize, run.data.size());
    EXPECT_EQ(run.delivered, input.size());
    EXPECT_EQ(run.crc, crc32(0, reinterpret_cast<const Bytef *>(input.data()), static_cast<uInt>(input.size())));
    if (run.method == 0) {
        EXPECT_EQ(run.data, input);
        return;
    }
    ASSERT_EQ(run.method, 8);
    bool ok = false;
    std::string back = pztest::InflateRaw(run.data, &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(back == input) << "inflated " << back.size() << " bytes of " << input.size();
}

TEST(DeflateRoundTrip, TableOfInputsAtEveryLevel) {
    for (const NamedInput &input : Inputs())
        for (int level = 1; level <= 9; ++level) ExpectRoundTrip(input.bytes, level, input.name);
}

TEST(DeflateRoundTrip, SeededMixedInputs) {
    for (uint32_t seed = 100; seed < 400; ++seed) {
        size_t size = (seed * 2654435761u) % (seed % 10 == 0 ? 150000 : 9000);
        ExpectRoundTrip(pztest::MixedInput(seed, size), static_cast<int>(seed % 9) + 1,
                        "seed " + std::to_string(seed));
    }
}

TEST(DeflateRoundTrip, SameInputGivesSameBytesWhateverCameBefore) {
    std::string input = pztest::MixedInput(7, 70000);
    for (int level : {1, 6, 9}) {
        std::string first = pztest::DeflateBuffer(input, level).data;
        pztest::DeflateBuffer(pztest::RandomBytes(65536, 8), level);  // leaves noise in the window
        std::string second = pztest::DeflateBuffer(input, level).data;
        EXPECT_TRUE(first == second) << "level " << level;
    }
}

}  // namespace
