// The compressed bytes for a fixed set of inputs, at every level, are the
// ones this engine has always produced: any change to how the matcher or the
// block writer decides shows here as a changed digest, even when the output
// still inflates correctly. Faster code must keep every digest.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine_harness.h"
#include "support/test_support.h"

namespace {

uint64_t Digest(const pztest::DeflateRun &run) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](uint8_t byte) { h = (h ^ byte) * 1099511628211ull; };
    for (char c : run.data) mix(static_cast<uint8_t>(c));
    for (int n = 0; n < 4; ++n) mix(static_cast<uint8_t>(run.compressedSize >> (8 * n)));
    mix(static_cast<uint8_t>(run.method));
    mix(static_cast<uint8_t>(run.attributes));
    mix(static_cast<uint8_t>(run.flags));
    return h;
}

// Words in lines, with a skewed choice of words, as prose or source code.
std::string Prose(uint32_t seed, size_t size) {
    static const char *words[] = {"the",    "of",     "and",     "a",       "to",     "in",       "is",
                                  "you",    "that",   "it",      "he",      "was",    "for",      "on",
                                  "are",    "as",     "with",    "his",     "they",   "static",   "int",
                                  "return", "struct", "uint32_t", "window", "length", "distance", "block"};
    std::string out;
    uint32_t x = seed;
    size_t column = 0;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        uint32_t r = (x >> 16) & 0x7FFF;
        uint32_t pick = (r * r) >> 25;  // skewed towards the first words
        if (pick >= 28) pick %= 28;
        const char *word = words[pick];
        out += word;
        column += std::char_traits<char>::length(word) + 1;
        if (column > 60 + (r & 15)) {
            out += (r & 3) == 0 ? ".\n" : "\n";
            column = 0;
        } else {
            out += (r & 7) == 0 ? ", " : " ";
        }
    }
    out.resize(size);
    return out;
}

// Records of little-endian numbers with slowly changing fields, as in
// tables, object files and images.
std::string Records(uint32_t seed, size_t size) {
    std::string out;
    uint32_t x = seed, counter = 0;
    while (out.size() < size) {
        x = x * 1664525u + 1013904223u;
        uint32_t fields[4] = {counter++, x >> 28, 0x00010000u | (counter & 0xFF), (x & 0x100) ? x : 0};
        for (uint32_t field : fields)
            for (int n = 0; n < 4; ++n) out += static_cast<char>(field >> (8 * n));
    }
    out.resize(size);
    return out;
}

// Copies of one piece at distances around the farthest a match may reach,
// so that the farthest candidate of a chain is the one that matches, also
// where a match is already known from the position before.
std::string FarRepeats(uint32_t seed) {
    std::string piece = pztest::RandomBytes(300, seed);
    std::string out = piece;
    const size_t distances[] = {32506, 32505, 32507, 32768, 32506, 32000, 32506};
    uint32_t n = 0;
    for (size_t distance : distances) {
        size_t start = out.size() - piece.size();
        // A filler of one byte value, so that the copy's strings have no
        // nearer look-alikes than the piece itself.
        out.append(start + distance - out.size(), static_cast<char>(++n & 1 ? 0 : 0xFF));
        out += piece.substr(0, 40 + 37 * n);
        out += pztest::RandomBytes(100, seed + 100 + n);
        piece = out.substr(out.size() - 300);
    }
    return out;
}

// Two letters at random: long chains, and matches of every length.
std::string TwoLetters(uint32_t seed, size_t size) {
    std::string out;
    uint32_t x = seed;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        out += (x >> 16) & 1 ? 'a' : 'b';
    }
    return out;
}

struct Case {
    const char *name;
    std::string bytes;
    int lineEndMode;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    cases.push_back({"mixed 1", pztest::MixedInput(11, 300000), 0});
    cases.push_back({"mixed 2", pztest::MixedInput(12, 1 << 20), 0});
    cases.push_back({"prose", Prose(13, 400000), 0});
    cases.push_back({"records", Records(14, 300000), 0});
    std::string sparse(200000, '\0');
    for (size_t n = 0; n < sparse.size(); n += 997) sparse[n] = static_cast<char>(n);
    cases.push_back({"sparse", sparse, 0});
    cases.push_back({"random", pztest::RandomBytes(100000, 15), 0});
    cases.push_back({"small", pztest::MixedInput(16, 3000), 0});
    cases.push_back({"prose to CR LF", Prose(17, 100000), 1});
    cases.push_back({"prose from CR LF", Prose(18, 100000), 2});
    cases.push_back({"far repeats", FarRepeats(19), 0});
    cases.push_back({"two letters", TwoLetters(20, 200000), 0});
    return cases;
}

// Digests of the output of each case at levels 1 to 9.
const uint64_t kExpected[][9] = {
#include "determinism_expected.inc"
};

TEST(Determinism, EveryLevelGivesTheRecordedBytes) {
    std::vector<Case> cases = Cases();
    ASSERT_EQ(cases.size(), sizeof kExpected / sizeof kExpected[0]);
    std::string table;
    bool allEqual = true;
    for (size_t c = 0; c < cases.size(); ++c) {
        table += "    {";
        for (int level = 1; level <= 9; ++level) {
            pztest::DeflateOptions options;
            options.level = level;
            options.lineEndMode = cases[c].lineEndMode;
            std::string input = cases[c].bytes;
            if (options.lineEndMode == 2) {
                std::string withCr;
                for (char ch : input) {
                    if (ch == '\n') withCr += '\r';
                    withCr += ch;
                }
                input = withCr;
            }
            pztest::DeflateRun run = pztest::DeflateBuffer(input, options);
            ASSERT_EQ(run.error, 0) << cases[c].name << " at level " << level;
            uint64_t digest = Digest(run);
            char text[32];
            std::snprintf(text, sizeof text, "0x%016llxull%s", static_cast<unsigned long long>(digest),
                          level < 9 ? ", " : "");
            table += text;
            if (digest != kExpected[c][level - 1]) {
                allEqual = false;
                ADD_FAILURE() << cases[c].name << " at level " << level << " gives other bytes than recorded";
            }
        }
        table += "},\n";
    }
    if (!allEqual) std::printf("digests of this build:\n%s", table.c_str());
}

}  // namespace
