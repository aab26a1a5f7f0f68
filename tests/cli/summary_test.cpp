// PZIPSummarize on archives made by another writer, on archives with
// comments and data in front, and on files that are no archive at all.
#include <gtest/gtest.h>

#include "pzip.h"
#include "support/test_support.h"

namespace {

// Makes an archive with Python's zipfile: entries "name=size" of random
// bytes, deflated or stored, and an optional archive comment.
void MakeArchive(const std::string &path, const std::vector<std::pair<std::string, int>> &entries,
                 const std::string &comment = "", bool deflate = true) {
    std::string script =
        "import sys, zipfile, random\n"
        "random.seed(7)\n"
        "mode = zipfile.ZIP_DEFLATED if sys.argv[2] == '1' else zipfile.ZIP_STORED\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', mode) as z:\n"
        "    z.comment = sys.argv[3].encode('latin-1')\n"
        "    for item in sys.argv[4:]:\n"
        "        name, size = item.rsplit('=', 1)\n"
        "        z.writestr(name, bytes(random.randrange(4) for _ in range(int(size))))\n";
    std::string line = "python3 -c ";
    line += pztest::ShellQuote(script);
    line += ' ';
    line += pztest::ShellQuote(path);
    line += deflate ? " 1 " : " 0 ";
    line += pztest::ShellQuote(comment);
    for (const auto &entry : entries) {
        line += ' ';
        line += pztest::ShellQuote(entry.first + "=" + std::to_string(entry.second));
    }
    ASSERT_EQ(pztest::RunCommand(line).exitCode, 0);
}

// The sizes as Python reads them back, for comparison.
PzArchiveSummary PythonSummary(const std::string &path) {
    std::string script =
        "import sys, zipfile, os\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "l = z.infolist()\n"
        "print(len(l), sum(i.file_size for i in l), sum(i.compress_size for i in l),\n"
        "      os.path.getsize(sys.argv[1]))\n";
    auto result = pztest::RunCommand("python3 -c " + pztest::ShellQuote(script) + " " +
                                     pztest::ShellQuote(path));
    PzArchiveSummary summary = {};
    unsigned long long a, b, c, d;
    if (std::sscanf(result.output.c_str(), "%llu %llu %llu %llu", &a, &b, &c, &d) == 4)
        summary = {static_cast<uint32_t>(a), b, c, d};
    return summary;
}

void ExpectSame(const PzArchiveSummary &got, const PzArchiveSummary &want) {
    EXPECT_EQ(got.entryCount, want.entryCount);
    EXPECT_EQ(got.uncompressedBytes, want.uncompressedBytes);
    EXPECT_EQ(got.compressedBytes, want.compressedBytes);
    EXPECT_EQ(got.archiveBytes, want.archiveBytes);
}

TEST(Summarize, CountsAndSumsWhatAnotherWriterWrote) {
    pztest::TempDir dir;
    struct Case {
        std::vector<std::pair<std::string, int>> entries;
        std::string comment;
        bool deflate;
    } cases[] = {
        {{{"a.txt", 1000}, {"dir/", 0}, {"dir/b.bin", 70000}, {"my file", 3}}, "", true},
        {{{"x", 12345}}, "", false},
        {{}, "", true},  // an archive of the end record alone
    };
    int number = 0;
    for (const Case &c : cases) {
        std::string path = dir / ("case" + std::to_string(number++) + ".zip");
        MakeArchive(path, c.entries, c.comment, c.deflate);
        PzArchiveSummary summary;
        ASSERT_EQ(PZIPSummarize(path.c_str(), &summary), 0) << path;
        EXPECT_EQ(summary.entryCount, c.entries.size());
        ExpectSame(summary, PythonSummary(path));
    }
}

// A comment that holds end record signatures of its own (Python's reader
// trips over it): the search from the back must not stop at them.
TEST(Summarize, SignatureInsideTheCommentIsPassedOver) {
    pztest::TempDir dir;
    std::string path = dir / "fake.zip";
    MakeArchive(path, {{"a", 10}, {"b", 20}}, "PK\x05\x06 fake end record PK\x05\x06", false);
    PzArchiveSummary summary;
    ASSERT_EQ(PZIPSummarize(path.c_str(), &summary), 0);
    EXPECT_EQ(summary.entryCount, 2u);
    EXPECT_EQ(summary.uncompressedBytes, 30u);
    EXPECT_EQ(summary.compressedBytes, 30u);
    EXPECT_EQ(summary.archiveBytes, pztest::ReadFile(path).size());
}

TEST(Summarize, LongestCommentAndDataInFront) {
    pztest::TempDir dir;
    std::string path = dir / "long.zip";
    MakeArchive(path, {{"a", 500}, {"b", 600}}, std::string(65535, 'c'));
    PzArchiveSummary summary;
    ASSERT_EQ(PZIPSummarize(path.c_str(), &summary), 0);
    ExpectSame(summary, PythonSummary(path));

    // A self-extractor's stub in front: the directory's recorded offset is
    // then off by the stub's length.
    std::string prefixed = dir / "prefixed.zip";
    pztest::WriteFile(prefixed, std::string(3000, 'S') + pztest::ReadFile(dir / "long.zip"));
    ASSERT_EQ(PZIPSummarize(prefixed.c_str(), &summary), 0);
    EXPECT_EQ(summary.entryCount, 2u);
    EXPECT_EQ(summary.uncompressedBytes, 1100u);
    EXPECT_EQ(summary.archiveBytes, pztest::ReadFile(prefixed).size());
}

TEST(Summarize, RefusesWhatIsNoArchive) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "empty", "");
    pztest::WriteFile(dir / "short", "PK\x05\x06");
    pztest::WriteFile(dir / "text", std::string(100000, 'x'));
    pztest::MakeDirs(dir / "folder");
    PzArchiveSummary summary;
    summary.entryCount = 77;
    EXPECT_EQ(PZIPSummarize((dir / "missing.zip").c_str(), &summary), ERR_MISSING_ZIP);
    EXPECT_EQ(summary.entryCount, 0u);
    EXPECT_EQ(PZIPSummarize((dir / "empty").c_str(), &summary), ERR_MISSING_ZIP);
    EXPECT_EQ(PZIPSummarize((dir / "short").c_str(), &summary), ERR_MISSING_ZIP);
    EXPECT_EQ(PZIPSummarize((dir / "text").c_str(), &summary), ERR_STRUCTURE);
    EXPECT_EQ(PZIPSummarize((dir / "folder").c_str(), &summary), ERR_MISSING_ZIP);
    EXPECT_EQ(PZIPSummarize(nullptr, &summary), ERR_ARGUMENTS);
    EXPECT_EQ(PZIPSummarize((dir / "text").c_str(), nullptr), ERR_ARGUMENTS);
}

// Every single damaged byte, and every cut, of a small archive either gives
// a code or a summary; none may read outside the file or crash (the
// sanitizer build watches the reads).
TEST(Summarize, SurvivesEveryDamagedByteAndEveryCut) {
    pztest::TempDir dir;
    std::string path = dir / "good.zip";
    MakeArchive(path, {{"a", 40}, {"sub/b", 30}}, "note");
    std::string good = pztest::ReadFile(path);
    std::string damaged = dir / "damaged.zip";
    PzArchiveSummary summary;
    for (size_t at = 0; at < good.size(); ++at) {
        for (unsigned char value : {0x00, 0xFF, 0x50}) {
            std::string bytes = good;
            bytes[at] = static_cast<char>(value);
            pztest::WriteFile(damaged, bytes);
            int16_t code = PZIPSummarize(damaged.c_str(), &summary);
            if (code != 0) EXPECT_EQ(summary.entryCount, 0u);
            else EXPECT_LE(summary.entryCount, 2u);
        }
        pztest::WriteFile(damaged, good.substr(0, at));
        int16_t code = PZIPSummarize(damaged.c_str(), &summary);
        EXPECT_NE(code, 0) << "cut at " << at;
    }
}

}  // namespace
