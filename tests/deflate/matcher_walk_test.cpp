// Matches every level must find however its chain walks are sped up: the
// same candidate, at the same distance, as a walk along the three-byte hash
// chain finds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "deflate/matcher_walk.h"
#include "engine_harness.h"

namespace {

using pztest::Block;
using pztest::Token;

std::vector<Token> TokensOf(const std::string &input, int level) {
    bool ok = false;
    pztest::DeflateRun run = pztest::DeflateBuffer(input, level);
    std::vector<Block> blocks = pztest::DecodeBlocks(run.data, &ok);
    EXPECT_TRUE(ok);
    std::vector<Token> tokens;
    for (const Block &block : blocks) tokens.insert(tokens.end(), block.tokens.begin(), block.tokens.end());
    return tokens;
}

// The index of the token that starts at input offset at, or -1.
int TokenIndexAt(const std::vector<Token> &tokens, size_t at) {
    size_t position = 0;
    for (size_t n = 0; n < tokens.size(); ++n) {
        if (position == at) return static_cast<int>(n);
        position += tokens[n].length ? tokens[n].length : 1;
        if (position > at) return -1;
    }
    return -1;
}

uint32_t Hash3(const std::string &s, size_t p) {
    uint32_t h = 0;
    for (int n = 0; n < 3; ++n) h = ((h << 5) ^ static_cast<uint8_t>(s[p + n])) & 0x3FFF;
    return h;
}

uint32_t FourByteBucket(const char *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return (v * 0x9E3779B1u) >> 17;
}

// The only earlier copy of a string sits at the farthest distance, 32506,
// and is the head of its three-byte chain; the match pending from the
// position before is 3 bytes. The plain walk visits the head whatever its
// distance, finds 12 bytes and so defers the pending match: a literal, then
// the 12 bytes at distance 32506. A string that only shares a hash of its
// first four bytes lies in between; a walk along strings alike in their
// first bytes meets it before the head and must not give up there.
TEST(MatcherWalk, HeadAtTheFarthestDistanceBehindALookAlike) {
    const size_t at = 33000;                  // where the later copy starts
    const size_t first = at - 32506;          // the earlier copy
    const std::string copy = "WXYZabcdefgh";  // 12 bytes
    std::mt19937 random(3);
    std::string input;
    // Filler bytes below 16: every three-byte hash whose third byte is filler
    // has bit 4 clear, unlike the copy's ('Y' has bit 4 set).
    auto fill = [&](size_t to) {
        while (input.size() < to) input += static_cast<char>(random() % 16);
    };
    fill(first);
    input += copy + "\xD1";
    fill(first + 5000);
    // A four-byte string in the copy's four-byte bucket, of bytes with bit 4
    // clear like the filler's.
    std::string alike;
    std::mt19937 search(4);
    for (int tries = 0; tries < (1 << 22) && alike.empty(); ++tries) {
        char b[4];
        for (char &c : b) c = static_cast<char>(search() & 0xEF);
        if (FourByteBucket(b) == FourByteBucket(copy.data())) alike.assign(b, 4);
    }
    ASSERT_EQ(alike.size(), 4u);
    input += alike;
    fill(at - 1000);
    input += "qWXa";  // gives a 3-byte match at the position before the copy
    fill(at - 5);
    input += "\xC1\xC2\xC3\xC4q";
    ASSERT_EQ(input.size(), at);
    input += copy + "\xD2";
    fill(at + 600);
    // No string between the two copies shares the copy's three-byte hash.
    for (size_t p = first + 1; p < at; ++p) ASSERT_NE(Hash3(input, p), Hash3(input, at)) << p;

    for (int level = 4; level <= 9; ++level) {
        std::vector<Token> tokens = TokensOf(input, level);
        int n = TokenIndexAt(tokens, at - 1);
        ASSERT_GE(n, 0) << level;
        ASSERT_LT(static_cast<size_t>(n) + 1, tokens.size()) << level;
        EXPECT_EQ(tokens[n].length, 0u) << level;
        EXPECT_EQ(tokens[n].literal, 'q') << level;
        EXPECT_EQ(tokens[n + 1].length, 12u) << level;
        EXPECT_EQ(tokens[n + 1].distance, 32506u) << level;
    }
}

}  // namespace

namespace {

// A 258-byte match taken just before the window slides: the strings inside
// it are entered into the chains while the last bytes they cover are not yet
// read. A later string equal to one of them from there on (its start lies at
// offset `start` of the repeated piece) must still find it as the nearest of
// its longest matches, after a nearer string that matches only `shorter`
// bytes.
TEST(MatcherWalk, StringsEnteredBeforeTheirBytesAreReadAreStillFound) {
    struct Case {
        int level;
        size_t start;    // where the searched string starts in the piece
        size_t shorter;  // bytes of it the nearer string shares
    };
    // (Level 6 walks the three-byte chain alone: the reference.)
    for (const Case &c : {Case{6, 256, 12}, Case{6, 248, 20}, Case{7, 256, 12}, Case{8, 256, 12}, Case{9, 248, 20}}) {
        std::mt19937 random(8);
        auto noise = [&](size_t count) {
            std::string out;
            for (size_t n = 0; n < count; ++n) out += static_cast<char>(random());
            return out;
        };
        const size_t second = 65273;  // the copy whose match ends at the slide
        const size_t first = second - 20000;
        const size_t nearer = 68000, at = 70000;
        std::string piece = noise(300);
        std::string input = noise(first) + piece;
        input += noise(second - input.size()) + piece;
        input += noise(nearer - input.size()) + piece.substr(c.start, c.shorter);
        input += static_cast<char>(piece[c.start + c.shorter] ^ 0x55);
        input += noise(at - input.size()) + piece.substr(c.start, 40);
        input += static_cast<char>(piece[c.start + 40] ^ 0xAA);
        input += noise(500);

        std::vector<Token> tokens = TokensOf(input, c.level);
        int n = TokenIndexAt(tokens, second);
        ASSERT_GE(n, 0) << c.level;
        ASSERT_EQ(tokens[n].length, 258u) << c.level;  // the match before the slide
        n = TokenIndexAt(tokens, at);
        ASSERT_GE(n, 0) << c.level;
        EXPECT_EQ(tokens[n].length, 40u) << c.level;
        EXPECT_EQ(tokens[n].distance, at - (second + c.start)) << c.level;
    }
}

}  // namespace

namespace {

// A walk visits exactly the level's number of candidates, however many it
// has in hand at once. The string searched ("XYZ" and a long tail) has one
// whole earlier copy; between them lie decoys that share only "XYZ". With
// the copy as the walk's last allowed candidate, the match is found at the
// string; one decoy more puts the copy out of reach, and the next position
// takes it instead, one byte shorter.
TEST(MatcherWalk, WalkVisitsTheLevelsNumberOfCandidatesAndNoMore) {
    struct Case {
        int level;
        uint32_t budget;   // the level's candidates a walk, when nothing is in hand yet
    };
    const std::string target = "XYZ!a long tail!";
    for (const Case &c : {Case{4, 16}, Case{5, 32}, Case{6, 128}, Case{7, 256}, Case{8, 1024}, Case{9, 4096}}) {
        for (uint32_t place : {c.budget, c.budget + 1}) {
            SCOPED_TRACE("level " + std::to_string(c.level) + ", copy as candidate " + std::to_string(place));
            // Decoys: "XYZ", a three-byte tail of 'a'..'p' and a separator;
            // the copy sits place - 1 decoys before the searched string.
            std::mt19937 random(21);
            std::string input = "start-";
            input += target + "-";
            const size_t copy = input.size() - target.size() - 1;
            for (uint32_t n = 1; n < place; ++n) {
                input += "XYZ";
                for (int k = 0; k < 3; ++k) input += static_cast<char>('a' + random() % 16);
                input += '-';
            }
            input += '\xFF';   // nothing ends a match into the searched string
            const size_t at = input.size();
            input += target + ". The end, without those three letters.";
            ASSERT_LE(at - copy, 32506u);
            // The chain of "XYZ" holds the decoys and the copy alone.
            size_t inChain = 0;
            for (size_t p = 0; p + 2 < at; ++p)
                if (Hash3(input, p) == Hash3(input, at)) {
                    ASSERT_EQ(input.compare(p, 3, "XYZ"), 0) << p;
                    ++inChain;
                }
            ASSERT_EQ(inChain, place);

            std::vector<Token> tokens = TokensOf(input, c.level);
            int n = TokenIndexAt(tokens, at);
            ASSERT_GE(n, 0);
            ASSERT_LT(static_cast<size_t>(n) + 1, tokens.size());
            if (place == c.budget) {
                EXPECT_EQ(tokens[n].length, target.size());
                EXPECT_EQ(tokens[n].distance, at - copy);
            } else {
                EXPECT_EQ(tokens[n].length, 0u);
                EXPECT_EQ(tokens[n + 1].length, target.size() - 1);
                EXPECT_EQ(tokens[n + 1].distance, at - copy);
            }
        }
    }
}

// Level 1 compares a hash's four latest strings at once instead of walking
// them; it must find what the walk finds: the same length and, when there
// is a match, the same candidate. The window holds runs of a small alphabet
// with planted copies up to the longest match, and the four lanes point
// anywhere: near and far, below the reach of the walk, equal to each other.
TEST(MatcherWalk, LatestFourAtOnceFindsWhatTheWalkFinds) {
    std::vector<uint8_t> window(WINDOW_SIZE + WINDOW_SLACK);
    std::mt19937 random(77);
    for (uint8_t &byte : window) byte = static_cast<uint8_t>('a' + random() % 3);
    DeflateEngine *engine = new DeflateEngine();
    engine->window = window.data();
    engine->matcher.stopLength = 8;
    engine->matcher.chainMax = 4;
    engine->matcher.chainCut = 4;
    ASSERT_TRUE(LatestAtOnce(engine->matcher));
    int found[MAX_MATCH + 1] = {};
    for (int round = 0; round < 200000; ++round) {
        uint32_t position = 1000 + random() % (WINDOW_SIZE - 2000);
        uint32_t planted = position - 1;
        if (round % 7 == 0) {
            // A copy of the string at position somewhere behind it, of any length.
            uint32_t from = position - 1 - random() % 900;
            planted = from;
            uint32_t length = 3 + random() % (MAX_MATCH + 4);
            for (uint32_t n = 0; n < length && position + n < WINDOW_SIZE; ++n) window[from + n] = window[position + n];
        }
        const uint32_t lowerBound = position > MAX_DISTANCE ? position - MAX_DISTANCE : 0;
        uint64_t latest = 0;
        for (int lane = 3; lane >= 0; --lane) {
            uint32_t c;
            switch (random() % 5) {
            case 0: c = position - 1 - random() % 64; break;              // near
            case 4: c = planted; break;                                   // the copy
            case 1: c = position - 1 - random() % position; break;        // anywhere behind
            case 2: c = random() % (lowerBound + 1); break;               // out of reach (or 0)
            default: c = static_cast<uint32_t>(latest & 0xFFFF); break;   // as the lane after it
            }
            if (lane == 0 && (c == 0 || position - c > MAX_DISTANCE)) c = position - 1 - random() % 200;
            latest = (latest << 16) | c;
        }
        engine->matcher.matchStart = 0xFFFFFFFF;
        uint32_t walked = FindLongestMatchAlong(engine, position, 2, [&](uint32_t bound, uint32_t budget, auto visit) {
            WalkLatestFour(latest, bound, budget, visit);
        });
        uint32_t walkedStart = engine->matcher.matchStart;
        engine->matcher.matchStart = 0xFFFFFFFF;
        uint32_t atOnce = FindLongestOfLatest(engine, latest, position);
        ASSERT_EQ(atOnce, walked) << "round " << round;
        ASSERT_EQ(engine->matcher.matchStart, walkedStart) << "round " << round;
        ++found[walked];
    }
    delete engine;
    // Every kind of outcome was met: none, each length below 8, and longer.
    for (uint32_t length : {2u, 3u, 4u, 5u, 6u, 7u, 8u, 20u, MAX_MATCH}) EXPECT_GT(found[length], 0) << length;
}

}  // namespace
