// Code tables and trees: the fixed codes and lookup tables of the deflate
// format, the symbols added to thin trees, capped code lengths that still
// form a complete prefix code, and the run-length coding of code lengths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "deflate/engine_internal.h"
#include "engine_harness.h"
#include "platform/file_ops.h"
#include "support/test_support.h"

namespace {

class Trees : public ::testing::Test {
protected:
    void SetUp() override {
        ct_init(e, 6, &attributes, &method);
        ASSERT_EQ(e->failure, 0);
    }
    pztest::ScopedEngine engine;
    DeflateEngine *e = engine.get();
    uint16_t attributes = 0xFFFF;
    uint16_t method = 8;
};

TEST_F(Trees, FixedCodesAreThoseOfTheFormat) {
    struct Expected {
        int symbol, length, code;  // code as written in the format, most significant bit first
    };
    for (Expected e : {Expected{0, 8, 0x30}, {143, 8, 0xBF}, {144, 9, 0x190}, {255, 9, 0x1FF}, {256, 7, 0x00},
                       {279, 7, 0x17}, {280, 8, 0xC0}, {287, 8, 0xC7}}) {
        EXPECT_EQ(Fixed.literalTree[e.symbol].length, e.length) << e.symbol;
        EXPECT_EQ(Fixed.literalTree[e.symbol].code, MirrorBits(static_cast<uint16_t>(e.code), static_cast<uint16_t>(e.length)))
            << e.symbol;
    }
    for (int d = 0; d < DISTANCE_CODES; ++d) {
        EXPECT_EQ(Fixed.distanceTree[d].length, 5);
        EXPECT_EQ(Fixed.distanceTree[d].code, MirrorBits(static_cast<uint16_t>(d), 5));
    }
}

TEST_F(Trees, LengthAndDistanceCodes) {
    EXPECT_EQ(Fixed.lengthCode[0], 0);       // length 3
    EXPECT_EQ(Fixed.lengthCode[255], 28);    // length 258: symbol 285, no extra bits
    EXPECT_EQ(Fixed.lengthCode[254], 27);    // length 257
    EXPECT_EQ(254 - Fixed.lengthBase[27], 30);
    EXPECT_EQ(LengthExtraBits[27], 5);
    EXPECT_EQ(DistanceCode(1 - 1), 0u);
    EXPECT_EQ(DistanceCode(256 - 1), 15u);
    EXPECT_EQ(DistanceCode(257 - 1), 16u);
    EXPECT_EQ(DistanceCode(24577 - 1), 29u);
    EXPECT_EQ(DistanceCode(32768 - 1), 29u);
    EXPECT_EQ(Fixed.distanceBase[29], 24576);
    // Every length and distance falls in its code's range.
    for (int e = 0; e < 256; ++e) {
        int code = Fixed.lengthCode[e];
        EXPECT_GE(e, Fixed.lengthBase[code]);
        if (code < 28) {
            EXPECT_LT(e - Fixed.lengthBase[code], 1 << LengthExtraBits[code]);
        }
    }
    for (uint32_t e = 0; e < 32768; ++e) {
        uint32_t code = DistanceCode(e);
        ASSERT_GE(e, Fixed.distanceBase[code]);
        ASSERT_LT(e - Fixed.distanceBase[code], 1u << DistanceExtraBits[code]);
    }
}

// Builds the distance tree from the given frequencies.
void BuildDistances(DeflateEngine *e, std::initializer_list<std::pair<int, int>> frequencies) {
    ResetBlockState(e);
    for (auto [symbol, freq] : frequencies) e->distanceTree[symbol].freq = static_cast<uint16_t>(freq);
    MakeHuffmanTree(e, &e->distanceDescriptor);
}

std::vector<int> UsedSymbols(const TreeNode *tree, int count) {
    std::vector<int> used;
    for (int n = 0; n < count; ++n)
        if (tree[n].length != 0) used.push_back(n);
    return used;
}

TEST_F(Trees, ThinTreesGetASecondCode) {
    BuildDistances(e, {});
    EXPECT_EQ(UsedSymbols(e->distanceTree, DISTANCE_CODES), (std::vector<int>{0, 1}));
    EXPECT_EQ(e->distanceTree[0].length, 1);
    EXPECT_EQ(e->distanceTree[1].length, 1);
    EXPECT_EQ(e->dynamicCost, 0u);
    EXPECT_EQ(e->fixedCost, 0u);

    BuildDistances(e, {{0, 3}});
    EXPECT_EQ(UsedSymbols(e->distanceTree, DISTANCE_CODES), (std::vector<int>{0, 1}));
    BuildDistances(e, {{1, 3}});
    EXPECT_EQ(UsedSymbols(e->distanceTree, DISTANCE_CODES), (std::vector<int>{1, 2}));
    EXPECT_EQ(e->distanceDescriptor.largestUsed, 2);
    BuildDistances(e, {{5, 3}});
    EXPECT_EQ(UsedSymbols(e->distanceTree, DISTANCE_CODES), (std::vector<int>{0, 5}));
    EXPECT_EQ(e->dynamicCost, 3u * (1 + DistanceExtraBits[5]));

    // Only the end of block: literal 0 joins it.
    ResetBlockState(e);
    MakeHuffmanTree(e, &e->literalDescriptor);
    EXPECT_EQ(UsedSymbols(e->literalTree, LITERAL_SYMBOLS), (std::vector<int>{0, 256}));
}

TEST_F(Trees, CodeLengthsAreCappedAndComplete) {
    ResetBlockState(e);
    // Each frequency above the sum of those before it (1, 1, 2, 4 ... 16384
    // and the end of block): uncapped, the tree is a chain 16 deep.
    auto frequency = [](int n) { return n == 0 ? 1u : 1u << (n - 1); };
    for (int n = 0; n < 16; ++n) e->literalTree[n].freq = static_cast<uint16_t>(frequency(n));
    e->literalTree[END_BLOCK].freq = 1;
    uint32_t costBefore = e->dynamicCost;
    MakeHuffmanTree(e, &e->literalDescriptor);
    double kraft = 0;
    uint32_t cost = 0;
    int longest = 0;
    for (int n = 0; n < LITERAL_SYMBOLS; ++n) {
        int length = e->literalTree[n].length;
        if (length == 0) continue;
        longest = std::max(longest, length);
        kraft += 1.0 / static_cast<double>(1 << length);
    }
    EXPECT_EQ(longest, 15);
    EXPECT_DOUBLE_EQ(kraft, 1.0);
    // The cost follows the corrected lengths. Frequencies are overwritten by
    // the codes now, so recompute them.
    for (int n = 0; n < 16; ++n) cost += frequency(n) * e->literalTree[n].length;
    cost += e->literalTree[END_BLOCK].length;
    EXPECT_EQ(e->dynamicCost - costBefore, cost);
    // Canonical codes: no code is a prefix of another.
    std::vector<std::string> codes;
    for (int n = 0; n < LITERAL_SYMBOLS; ++n) {
        int length = e->literalTree[n].length;
        if (length == 0) continue;
        std::string bits;
        for (int k = 0; k < length; ++k) bits += ((e->literalTree[n].code >> k) & 1) ? '1' : '0';
        codes.push_back(bits);
    }
    for (size_t i = 0; i < codes.size(); ++i)
        for (size_t j = 0; j < codes.size(); ++j)
            if (i != j) {
                ASSERT_NE(codes[j].compare(0, codes[i].size(), codes[i]), 0);
            }
}

// Bit-length frequencies counted by the last SentRuns.
uint16_t counted[BIT_LENGTH_CODES];

// The run symbols WriteLengthRuns sends for the given code lengths, with
// every bit-length symbol given a 5-bit code equal to its number.
std::vector<std::pair<int, int>> SentRuns(DeflateEngine *e, const std::vector<int> &lengths) {
    static TreeNode tree[HEAP_SIZE];
    std::memset(tree, 0, sizeof tree);
    for (size_t n = 0; n < lengths.size(); ++n) tree[n].length = static_cast<uint16_t>(lengths[n]);
    int largest = static_cast<int>(lengths.size()) - 1;
    for (int n = 0; n < BIT_LENGTH_CODES; ++n) e->bitLengthTree[n].freq = 0;
    CountLengthRuns(e, tree, largest);
    for (int n = 0; n < BIT_LENGTH_CODES; ++n) counted[n] = e->bitLengthTree[n].freq;
    for (int n = 0; n < BIT_LENGTH_CODES; ++n) {
        e->bitLengthTree[n].code = MirrorBits(static_cast<uint16_t>(n), 5);
        e->bitLengthTree[n].length = 5;
    }
    pztest::TempDir dir;
    std::string name = dir / "runs.bin";
    Stream *stream = OpenStream(name.c_str(), "wb");
    StartBitWriter(e, nullptr, StreamOutput(stream));
    WriteLengthRuns(e, tree, largest);
    PadToByte(e);
    CloseStream(stream);
    std::string bytes = pztest::ReadFile(name);
    size_t bit = 0;
    auto take = [&](int count) {
        int value = 0;
        for (int k = 0; k < count; ++k, ++bit) value |= ((static_cast<uint8_t>(bytes[bit >> 3]) >> (bit & 7)) & 1) << k;
        return value;
    };
    auto takeCode = [&]() {
        int value = 0;
        for (int k = 0; k < 5; ++k) value = (value << 1) | take(1);
        return value;
    };
    std::vector<std::pair<int, int>> runs;
    while (bit + 5 <= bytes.size() * 8) {
        int symbol = takeCode();
        int extra = symbol == 16 ? take(2) : symbol == 17 ? take(3) : symbol == 18 ? take(7) : -1;
        runs.push_back({symbol, extra});
    }
    // Padding shows up as trailing symbol-0 codes; drop what lies past the data.
    return runs;
}

int CountOf(const std::vector<std::pair<int, int>> &runs, int symbol) {
    int count = 0;
    for (auto &r : runs) count += r.first == symbol;
    return count;
}

TEST_F(Trees, RunLengthCodingOfCodeLengths) {
    std::vector<int> zeros138(139, 0);
    zeros138[0] = 5;
    auto runs = SentRuns(e, zeros138);
    ASSERT_GE(runs.size(), 2u);
    EXPECT_EQ(runs[0], (std::pair<int, int>{5, -1}));
    EXPECT_EQ(runs[1], (std::pair<int, int>{18, 127}));
    EXPECT_EQ(counted[18], 1);
    EXPECT_EQ(counted[5], 1);

    std::vector<int> zeros139(140, 0);
    zeros139[0] = 5;
    runs = SentRuns(e, zeros139);
    ASSERT_GE(runs.size(), 3u);
    EXPECT_EQ(runs[1], (std::pair<int, int>{18, 127}));
    EXPECT_EQ(runs[2], (std::pair<int, int>{0, -1}));
    EXPECT_EQ(counted[0], 1);

    runs = SentRuns(e, {3, 4, 4, 4, 4, 4, 4, 4});
    ASSERT_GE(runs.size(), 3u);
    EXPECT_EQ(runs[0], (std::pair<int, int>{3, -1}));
    EXPECT_EQ(runs[1], (std::pair<int, int>{4, -1}));
    EXPECT_EQ(runs[2], (std::pair<int, int>{16, 3}));
    EXPECT_EQ(counted[16], 1);
    EXPECT_EQ(counted[4], 1);

    runs = SentRuns(e, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2});
    ASSERT_GE(runs.size(), 3u);
    EXPECT_EQ(runs[1], (std::pair<int, int>{17, 7}));
    EXPECT_EQ(CountOf(runs, 18), 0);
}

}  // namespace
