// What the matcher and the block emitter decide: the whole-entry store, the
// block forms, the text/binary judgement, where blocks end, which matches
// are taken at which level, and how failures end an entry.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "deflate/deflate.h"
#include "deflate/engine_internal.h"
#include "engine_harness.h"
#include "platform/fault.h"
#include "support/test_support.h"

namespace {

using pztest::Block;
using pztest::DeflateBuffer;
using pztest::DeflateOptions;
using pztest::DeflateRun;
using pztest::Token;

std::vector<Block> Decode(const DeflateRun &run) {
    bool ok = false;
    std::vector<Block> blocks = pztest::DecodeBlocks(run.data, &ok);
    EXPECT_TRUE(ok);
    return blocks;
}

// The token that starts at input offset `at`, or a null pointer.
const Token *TokenAt(const std::vector<Block> &blocks, size_t at) {
    size_t position = 0;
    for (const Block &block : blocks)
        for (const Token &token : block.tokens) {
            if (position == at) return &token;
            position += token.length ? token.length : 1;
            if (position > at) return nullptr;
        }
    return nullptr;
}

// Letters with no three-byte string repeated, so that all are literals.
std::string LettersWithoutRepeats(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::set<std::string> seen;
    std::string out;
    while (out.size() < count) {
        char c = static_cast<char>('a' + random() % 26);
        if (out.size() >= 2 && seen.count(out.substr(out.size() - 2) + c)) continue;
        if (out.size() >= 2) seen.insert(out.substr(out.size() - 2) + c);
        out += c;
    }
    return out;
}

TEST(WholeEntryStore, SmallIncompressibleEntryIsStoredRaw) {
    DeflateRun run = DeflateBuffer("abcdefghij", 6);
    EXPECT_EQ(run.method, 0);
    EXPECT_EQ(run.data, "abcdefghij");
    EXPECT_EQ(run.compressedSize, 10u);
}

TEST(WholeEntryStore, OnAPipeTheEntryBecomesOneFixedBlock) {
    DeflateOptions options;
    options.rewindable = false;
    DeflateRun run = DeflateBuffer("abcdefghij", options);
    EXPECT_EQ(run.method, 8);
    EXPECT_EQ(run.data.size(), 12u);
    EXPECT_EQ(run.compressedSize, 12u);
    std::vector<Block> blocks = Decode(run);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].type, 1);
    EXPECT_TRUE(blocks[0].last);
    EXPECT_EQ(blocks[0].tokens.size(), 10u);
}

TEST(BlockForms, RepeatedLetterIsTwoLiteralsAndOneMatch) {
    DeflateRun run = DeflateBuffer(std::string(200, 'a'), 6);
    EXPECT_EQ(run.method, 8);
    EXPECT_EQ(run.data.size(), 6u);
    std::vector<Block> blocks = Decode(run);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].type, 1);
    ASSERT_EQ(blocks[0].tokens.size(), 3u);
    EXPECT_EQ(blocks[0].tokens[0].length, 0u);
    EXPECT_EQ(blocks[0].tokens[1].length, 0u);
    EXPECT_EQ(blocks[0].tokens[2].length, 198u);
    EXPECT_EQ(blocks[0].tokens[2].distance, 1u);
}

TEST(BlockForms, IncompressibleDataInLaterBlocksIsStored) {
    std::string text(40000, 'x');
    std::string input = text + pztest::RandomBytes(30000, 9);
    DeflateRun run = DeflateBuffer(input, 6);
    bool stored = false;
    for (const Block &block : Decode(run)) stored |= block.type == 0;
    EXPECT_TRUE(stored);
    EXPECT_LT(run.data.size(), input.size());
}

TEST(TextOrBinary, OnlyTheFirstBlocksLiteralsCount) {
    struct Case {
        std::string input;
        uint16_t attributes;
    } cases[] = {
        {LettersWithoutRepeats(100, 1) + std::string(1, '\0'), 1},  // 1 is not above 100 / 4
        {"abc" + std::string(1, '\0'), 0},                          // 1 is above 3 / 4
        {std::string(1, '\0') + std::string(400, 'a'), 0},          // the run is one match
        {"plain text\nwith lines\n", 1},
        {pztest::RandomBytes(5000, 4), 0},
    };
    for (const Case &c : cases) {
        DeflateOptions options;
        options.rewindable = false;  // keep even tiny entries deflated
        EXPECT_EQ(DeflateBuffer(c.input, options).attributes, c.attributes) << c.input.size();
    }
}

// Random literals with ten-byte copies between them: matches are a third of
// the symbols and cover most of the input.
std::string SparseMatches(size_t size) {
    std::mt19937 random(21);
    std::string out = pztest::RandomBytes(3000, 22);
    while (out.size() < size) {
        out += static_cast<char>(random());
        out += static_cast<char>(random());
        size_t from = out.size() - 1000 - random() % 1500;
        out += out.substr(from, 10);
    }
    return out;
}

TEST(BlockEnds, EarlyEndsOnlyAboveLevelTwo) {
    std::string input = SparseMatches(200000);
    for (int level = 1; level <= 9; ++level) {
        std::vector<Block> blocks = Decode(DeflateBuffer(input, level));
        ASSERT_GE(blocks.size(), 3u);
        bool early = false;
        for (size_t n = 0; n + 1 < blocks.size(); ++n) {
            size_t symbols = blocks[n].tokens.size();
            ASSERT_NE(blocks[n].type, 0);
            if (level <= 2) {
                EXPECT_EQ(symbols, BLOCK_SYMBOL_LIMIT) << level;
            }
            if (symbols != BLOCK_SYMBOL_LIMIT) {
                EXPECT_EQ(symbols % 4096, 0u) << level;
                early = true;
            }
        }
        EXPECT_EQ(early, level > 2) << level;
    }
}

TEST(Matcher, FastLevelSkipsStringsInsideLongMatches) {
    // At 7 "abcde" repeats (5 bytes, above level 1's limit of 4); at 13
    // "bcde" can then only be found at 2, while level 2 also saw it at 8.
    // (Position 0 is never a candidate, hence the leading byte.)
    std::string input = "_abcdeXabcdeYbcdeZ";
    DeflateOptions options;
    options.rewindable = false;
    options.level = 1;
    std::vector<Block> blocks = Decode(DeflateBuffer(input, options));
    const Token *token = TokenAt(blocks, 13);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->length, 4u);
    EXPECT_EQ(token->distance, 11u);
    options.level = 2;
    blocks = Decode(DeflateBuffer(input, options));
    token = TokenAt(blocks, 13);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->length, 4u);
    EXPECT_EQ(token->distance, 5u);
}

TEST(Matcher, FarThreeByteMatchesOnlyAtFastLevels) {
    std::string filler;
    std::mt19937 random(5);
    for (int n = 0; n < 5000; ++n) filler += static_cast<char>('A' + random() % 26);
    std::string input = "_xyz1" + filler + "xyz2" + filler.substr(0, 100);
    size_t at = 5 + filler.size();
    for (int level = 1; level <= 9; ++level) {
        std::vector<Block> blocks = Decode(DeflateBuffer(input, level));
        const Token *token = TokenAt(blocks, at);
        ASSERT_NE(token, nullptr) << level;
        if (level <= 3) {
            EXPECT_EQ(token->length, 3u) << level;
            EXPECT_EQ(token->distance, at - 1) << level;
        } else {
            EXPECT_EQ(token->length, 0u) << level;
        }
    }
}

// Letters from a small alphabet: coded in dynamic blocks (not stored), so
// that the matches in them can be seen.
std::string SmallAlphabet(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string out;
    for (size_t n = 0; n < size; ++n) out += static_cast<char>('a' + random() % 16);
    return out;
}

TEST(Matcher, FarDistancesAreFoundAcrossTheSlide) {
    for (uint32_t distance : {32400u, 32507u}) {
        // The byte before the copy occurs nowhere else, so a token starts at
        // the copy.
        std::string input = SmallAlphabet(69999, 6) + "#";
        input += input.substr(input.size() - distance, 50) + SmallAlphabet(1000, 7);
        // (Levels whose chain budget reaches that far back in these chains.)
        for (int level : {6, 8, 9}) {
            std::vector<Block> blocks = Decode(DeflateBuffer(input, level));
            for (const Block &block : blocks) ASSERT_NE(block.type, 0);
            const Token *token = TokenAt(blocks, 70000);
            ASSERT_NE(token, nullptr);
            if (distance <= 32506) {
                EXPECT_EQ(token->length, 50u) << level;
                EXPECT_EQ(token->distance, distance) << level;
            } else {
                EXPECT_LT(token->length, 50u) << level;  // out of reach
            }
        }
    }
}

// Level 1 keeps each hash's latest strings in the table where the other
// levels keep chain links, so tables pass from one meaning to the other
// between entries: whatever an earlier entry left in them, an entry at any
// level gives the bytes a new engine gives it.
TEST(Matcher, WhateverTheTablesHoldAnEntryGivesTheBytesOfANewEngine) {
    std::string input = pztest::MixedInput(9, 150000);
    for (int level = 1; level <= 9; ++level) {
        DeflateEngine *engine = pztest::HarnessEngine(true);
        std::string fresh = DeflateBuffer(input, level).data;
        // Any position a 16-bit link can name, in every head and link.
        uint32_t noise = 12345;
        auto next = [&] { return static_cast<uint64_t>((noise = noise * 1103515245u + 12345u) >> 16); };
        for (uint32_t n = 0; n < HASH_SIZE; ++n) engine->hashHeads[n] = static_cast<uint16_t>(next());
        for (uint32_t n = 0; n < CHAIN_SIZE; ++n)
            engine->chainLinks[n] = next() | next() << 16 | next() << 32 | next() << 48;
        std::string after = DeflateBuffer(input, level).data;
        EXPECT_TRUE(after == fresh) << "level " << level;
    }
}

TEST(Matcher, LevelFlagsAndBadLevel) {
    EXPECT_EQ(DeflateBuffer("some text some text", 1).flags, 8 | 4);
    EXPECT_EQ(DeflateBuffer("some text some text", 9).flags, 8 | 2);
    EXPECT_EQ(DeflateBuffer("some text some text", 5).flags, 8);
    uint16_t flags = 0;
    pztest::ScopedEngine engine;
    StartBitWriter(engine.get(), nullptr, EntryOutput{});
    PrepareMatcher(engine.get(), 10, &flags);
    EXPECT_EQ(engine.get()->failure, ERR_INCOMPLETE);
    EXPECT_STREQ(engine.get()->failureContext, "bad pack level");
    EXPECT_EQ(DeflateStream(engine.get()), 0u);
    EXPECT_EQ(runState.runError, 0);
}

TEST(Failures, AnyFailedOperationEndsTheEntryCleanly) {
    // Each operation in turn fails: a write ends the entry with ERR_WRITE, a
    // read ends its input, and what was written is then a whole stream.
    std::string input = pztest::MixedInput(8, 300000);
    int writeErrors = 0;
    for (int operation = 1; operation <= 60; ++operation) {
        DeflateOptions options;
        options.failOperation = operation;
        DeflateRun run = DeflateBuffer(input, options);
        if (run.error != 0) {
            EXPECT_EQ(run.error, ERR_WRITE) << operation;
            ++writeErrors;
            continue;
        }
        bool ok = true;
        std::string back = run.method == 0 ? run.data : pztest::InflateRaw(run.data, &ok);
        EXPECT_TRUE(ok) << operation;
        EXPECT_EQ(back.size(), run.delivered) << operation;
        EXPECT_TRUE(back == input.substr(0, back.size())) << operation;
    }
    EXPECT_GT(writeErrors, 0);
}

TEST(Failures, FailedReadEndsTheInputThere) {
    std::string input = pztest::MixedInput(9, 100000);
    DeflateOptions options;
    options.failReadAfter = 32768;
    DeflateRun run = DeflateBuffer(input, options);
    EXPECT_EQ(run.error, 0);
    EXPECT_EQ(run.delivered, 32768u);
    bool ok = false;
    EXPECT_TRUE(pztest::InflateRaw(run.data, &ok) == input.substr(0, 32768));
    EXPECT_TRUE(ok);
}

TEST(Failures, MissingMemoryFailsTheEntryAndLaterOnesStillWork) {
    for (int allocation : {1, 2, 3}) {
        DeflateEngine *engine = pztest::HarnessEngine(true);
        uint16_t flags = 8;
        ArmFault(0, allocation);
        StartBitWriter(engine, nullptr, EntryOutput{});
        PrepareMatcher(engine, 6, &flags);
        DisarmFault();
        EXPECT_EQ(engine->failure, ERR_MEMORY) << allocation;
        EXPECT_STREQ(engine->failureContext, allocation == 1 ? "window allocation" : "hash table allocation");
        EXPECT_EQ(DeflateStream(engine), 0u);
        std::string input = pztest::MixedInput(3, 50000);
        DeflateRun run = DeflateBuffer(input, 6);
        bool ok = false;
        EXPECT_TRUE(pztest::InflateRaw(run.data, &ok) == input);
    }
}

TEST(Memory, EntriesAllocateNothingOnceTablesExist) {
    DeflateBuffer(pztest::MixedInput(1, 100000), 6);
    std::string input = pztest::MixedInput(2, 300000);
    ArmFault(0, 0);
    pztest::DeflateRun run = DeflateBuffer(input, 9);
    (void)run;
    // The harness itself allocates the two streams' records; the engine adds none.
    EXPECT_LE(CountedAllocations(), 2);
    DisarmFault();
}

}  // namespace
