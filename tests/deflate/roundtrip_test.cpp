// Every input of the table, at every level, comes back exactly through
// zlib's inflate, with the CRC zlib computes and the size the engine said.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <thread>
#include <vector>

#include "engine_harness.h"
#include "support/test_support.h"

namespace {

// Deflates generated inputs and checks the output in two ways. ExpectRoundTrip restores the input
// and compares it, accepting data stored whole as well as deflated data. The later tests compare
// compressed bytes with those of another run, which catches differences that would still inflate
// correctly: state left by an earlier input, engines disturbing each other, or the wrong choice
// between storing and deflating. Seeds are fixed, so a failure can be repeated.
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
    // The last line usually runs past the size and is cut off in the middle.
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
    // The copies of far start at 0, 70000 and 120000. Both gaps exceed the 32768 bytes a deflate
    // match can reach back, so a match to an earlier copy would be wrong.
    std::string slid = far + pztest::MixedInput(3, 40000) + far + pztest::RandomBytes(20000, 4) + far;
    inputs.push_back({"past 65536 with repeats", slid});
    inputs.push_back({"1 MB text", Text(1 << 20)});
    inputs.push_back({"1 MB random", pztest::RandomBytes(1 << 20, 5)});
    return inputs;
}

// A failed ASSERT leaves only this function, so the calling loop still goes on to the next input
// or level.
void ExpectRoundTrip(const std::string &input, int level, const std::string &what) {
    SCOPED_TRACE(what + " at level " + std::to_string(level));
    pztest::DeflateRun run = pztest::DeflateBuffer(input, level);
    ASSERT_EQ(run.error, 0);
    EXPECT_EQ(run.compressedSize, run.data.size());
    EXPECT_EQ(run.delivered, input.size());
    EXPECT_EQ(run.crc, crc32(0, reinterpret_cast<const Bytef *>(input.data()), static_cast<uInt>(input.size())));
    // Method 0 means the entry was stored whole: the data is the input itself and not a deflate
    // stream, so it must not go through inflate.
    if (run.method == 0) {
        EXPECT_EQ(run.data, input);
        return;
    }
    ASSERT_EQ(run.method, 8);
    bool ok = false;
    std::string back = pztest::InflateRaw(run.data, &ok);
    ASSERT_TRUE(ok);
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not a megabyte of bytes.
    EXPECT_TRUE(back == input) << "inflated " << back.size() << " bytes of " << input.size();
}

TEST(DeflateRoundTrip, TableOfInputsAtEveryLevel) {
    for (const NamedInput &input : Inputs())
        for (int level = 1; level <= 9; ++level) ExpectRoundTrip(input.bytes, level, input.name);
}

TEST(DeflateRoundTrip, SeededMixedInputs) {
    for (uint32_t seed = 100; seed < 400; ++seed) {
        // The product wraps at 32 bits, which scatters the sizes. Every tenth seed may reach
        // 150000 and so pass 65536; the others stay below 9000. Seed 100 gives 121044 bytes at
        // level 2.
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

// Engines share nothing: several compressing at once on their own threads,
// into memory, give exactly the bytes one engine gives alone.
TEST(DeflateRoundTrip, EnginesOnSeveralThreadsGiveTheBytesOfOne) {
    pztest::TempDir dir;
    std::vector<std::string> paths, inputs;
    for (uint32_t seed = 0; seed < 6; ++seed) {
        // Five inputs grow from 40000 to 160000 bytes; the sixth is short enough to be stored
        // whole.
        inputs.push_back(seed == 5 ? std::string("abcdefghij") : pztest::MixedInput(seed + 20, 40000 + seed * 30000));
        paths.push_back(dir / ("input" + std::to_string(seed)));
        pztest::WriteFile(paths.back(), inputs.back());
    }
    const int levels[] = {1, 4, 6, 7, 9};
    std::vector<std::string> expected;
    // Filled input by input, so input n at level index l is found at n * 5 + l.
    for (const std::string &input : inputs)
        for (int level : levels) expected.push_back(pztest::DeflateBuffer(input, level).data);

    constexpr int threadCount = 4;
    // Sized before the threads start: each thread appends only to its own element, so no lock is
    // needed.
    std::vector<std::vector<std::string>> got(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // t is captured by value because the loop changes it; the rest is captured by reference
        // and must outlive the threads.
        threads.emplace_back([&, t] {
            pztest::ScopedEngine engine;
            // Each thread goes through the inputs in its own order, twice.
            for (int round = 0; round < 2; ++round)
                for (size_t k = 0; k < inputs.size(); ++k) {
                    // Thread t starts at input t, so different threads have different inputs in
                    // hand, and each engine meets them after different predecessors.
                    size_t n = (k + static_cast<size_t>(t)) % inputs.size();
                    for (int level : levels)
                        got[t].push_back(std::to_string(n) + "/" + std::to_string(level) + ":" +
                                         pztest::DeflateFileToMemory(engine.get(), paths[n], level, true));
                }
        });
    }
    // The results may be read only after every thread has finished.
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < threadCount; ++t) {
        ASSERT_EQ(got[t].size(), 2 * inputs.size() * std::size(levels));
        for (size_t k = 0; k < got[t].size(); ++k) {
            // Works out the input from the position in the thread's list. For thread 1 and k = 37:
            // 37 / 5 = 7, 7 % 6 = 1, plus 1 gives input 2; 37 % 5 = 2 picks level 6, so the label
            // is "2/6:".
            size_t n = (k / std::size(levels) % inputs.size() + static_cast<size_t>(t)) % inputs.size();
            size_t level = k % std::size(levels);
            std::string label = std::to_string(n) + "/" + std::to_string(levels[level]) + ":";
            EXPECT_TRUE(got[t][k] == label + expected[n * std::size(levels) + level]) << "thread " << t << " " << label;
        }
    }
}

// An output that cannot be stepped back over keeps the deflated data of an
// entry that would have been stored whole, as on a pipe.
TEST(DeflateRoundTrip, MemoryOutputTakesTheArchivesRewindability) {
    pztest::TempDir dir;
    std::string path = dir / "small";
    pztest::WriteFile(path, "abcdefghij");
    pztest::ScopedEngine engine;
    // With a rewindable output the ten letters come back unchanged, since deflating them would not
    // make them smaller.
    EXPECT_EQ(pztest::DeflateFileToMemory(engine.get(), path, 6, true), "abcdefghij");
    pztest::DeflateOptions piped;
    piped.rewindable = false;
    EXPECT_EQ(pztest::DeflateFileToMemory(engine.get(), path, 6, false), pztest::DeflateBuffer("abcdefghij", piped).data);
}

}  // namespace
