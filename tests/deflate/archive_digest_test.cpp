// The promise of reproducible archives: the same names, bytes, modes, times
// and settings give the same archive bytes at every thread count, on every
// processor the library is built for, and from every later release. A tree
// the test makes itself, its times fixed by the "mtime" setting, is
// archived at several levels and settings on 1, 2 and all threads; each
// archive's digest must be the one recorded here. A change of any digest
// breaks the promise for archives made before it (the cross build runs
// this test too, under an emulator).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine_harness.h"
#include "pzip.h"
#include "support/test_support.h"

namespace {

uint64_t Digest(const std::string &bytes) {
    uint64_t h = 1469598103934665603ull;
    for (char c : bytes) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    return h;
}

// Text in lines, from a fixed choice of words.
std::string Lines(uint32_t seed, size_t size) {
    static const char *words[] = {"archive", "entry", "the", "of", "header", "data", "a", "time", "bytes", "and"};
    std::string out;
    uint32_t x = seed;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        out += words[(x >> 16) % 10];
        out += ((x >> 8) & 15) == 0 ? "\n" : " ";
    }
    out.resize(size);
    return out;
}

struct TreeFile {
    const char *path;
    mode_t mode;
    std::string bytes;
};

// Text over many blocks, records, noise over several blocks and within one,
// an empty file, a script, a private file, a name beyond ASCII, and folders
// of their own modes.
void MakeTree(const std::string &root) {
    const TreeFile files[] = {
        {"book/chapter1.txt", 0644, Lines(31, 400000)},
        {"book/data/records.bin", 0644, pztest::MixedInput(32, 300000)},
        {"book/data/noise.bin", 0644, pztest::RandomBytes(70000, 33)},
        {"book/data/small.bin", 0644, pztest::RandomBytes(500, 34)},
        {"book/empty.txt", 0644, ""},
        {"book/scripts/run.sh", 0755, "#!/bin/sh\necho reproducible\n"},
        {"book/secret.txt", 0600, Lines(35, 3000)},
        {"book/na\xC3\xAFve.txt", 0644, Lines(36, 100)},
    };
    for (const TreeFile &file : files) {
        pztest::WriteFile(root + "/" + file.path, file.bytes);
        ASSERT_EQ(chmod((root + "/" + file.path).c_str(), file.mode), 0) << file.path;
    }
    const std::pair<const char *, mode_t> folders[] = {{"book", 0755}, {"book/data", 0755}, {"book/scripts", 0700}};
    for (const auto &folder : folders) ASSERT_EQ(chmod((root + "/" + folder.first).c_str(), folder.second), 0);
}

struct DigestCase {
    const char *name;
    int16_t level;
    bool lineEnds;        // LF to CR LF
    const char *align;    // "align" setting, or null
    bool noExtraFields;
    bool singleFile;      // one large file, shared out over the threads
};

const DigestCase kCases[] = {
    {"stored", 0, false, nullptr, false, false},
    {"level 1", 1, false, nullptr, false, false},
    {"level 6", 6, false, nullptr, false, false},
    {"level 9", 9, false, nullptr, false, false},
    {"level 6, LF to CR LF", 6, true, nullptr, false, false},
    {"level 6, aligned to 4", 6, false, "4", false, false},
    {"level 9, no extra fields", 9, false, nullptr, true, false},
    {"level 6, one file", 6, false, nullptr, false, true},
    {"level 9, one file", 9, false, nullptr, false, true},
};

// Recorded by this test when the promise was made; the same on x86-64 and
// 64-bit ARM.
const uint64_t kExpected[] = {
#include "archive_digest_expected.inc"
};

// Runs pzip's library in root on the tree with the case's settings.
std::string MakeArchive(const std::string &root, const DigestCase &c, int32_t threads) {
    std::string zip = root + "/out.zip";
    std::remove(zip.c_str());
    EXPECT_EQ(PZIPSetThreads(threads), PZIP_OK);
    EXPECT_EQ(PZIPSetOption("mtime", "2024-01-02T03:04:05Z"), PZIP_OK);
    EXPECT_EQ(PZIPSetOption("align", c.align), PZIP_OK);
    EXPECT_EQ(PZIPSetOption("extra-fields", c.noExtraFields ? "0" : "1"), PZIP_OK);
    ZipCommand command = pztest::MakeRecord(zip.c_str());
    command.compFactor = c.level;
    command.recurseFlag = 1;
    command.quietFlag = 1;
    command.convertLFtoCRLFFlag = c.lineEnds ? 1 : 0;
    const char *names[] = {c.singleFile ? "book/chapter1.txt" : "book"};
    char previous[PATH_MAX];
    EXPECT_NE(getcwd(previous, sizeof previous), nullptr);
    EXPECT_EQ(chdir(root.c_str()), 0);
    int16_t code = PZIPNames(&command, names, 1);
    EXPECT_EQ(chdir(previous), 0);
    EXPECT_EQ(code, PZIP_OK) << c.name;
    for (const char *setting : {"mtime", "align", "extra-fields"}) PZIPSetOption(setting, nullptr);
    PZIPSetThreads(0);
    return pztest::ReadFile(zip);
}

TEST(ArchiveDigests, FixedTreeGivesTheRecordedBytesAtEveryThreadCount) {
    ASSERT_EQ(sizeof kExpected / sizeof kExpected[0], sizeof kCases / sizeof kCases[0]);
    pztest::TempDir dir;
    MakeTree(dir.path());
    std::string table;
    bool allEqual = true;
    for (size_t n = 0; n < sizeof kCases / sizeof kCases[0]; ++n) {
        const DigestCase &c = kCases[n];
        uint64_t first = 0;
        for (int32_t threads : {1, 2, 0}) {
            std::string bytes = MakeArchive(dir.path(), c, threads);
            ASSERT_FALSE(bytes.empty()) << c.name;
            uint64_t digest = Digest(bytes);
            if (threads == 1) {
                first = digest;
                char line[96];
                std::snprintf(line, sizeof line, "    0x%016llxull,  // %s\n", static_cast<unsigned long long>(digest), c.name);
                table += line;
                if (digest != kExpected[n]) {
                    allEqual = false;
                    ADD_FAILURE() << c.name << " gives other bytes than recorded";
                }
            } else {
                EXPECT_EQ(digest, first) << c.name << " on " << threads << " threads";
            }
        }
    }
    if (!allEqual) std::printf("digests of this build:\n%s", table.c_str());
}

}  // namespace
