// The progress line: drawn in place on a terminal, cleared before the
// summary, and never drawn when standard error is no terminal or with -q.
#include <gtest/gtest.h>

#include <regex>

#include "cli_helpers.h"
#include "support/test_support.h"

namespace {

class Progress : public ::testing::Test {
protected:
    pztest::TempDir dir;
    void SetUp() override {
        // Big enough for many reports through the file.
        pztest::WriteFile(dir / "big.bin", pztest::RandomBytes(2000000, 9));
        pztest::WriteFile(dir / "small file.txt", "small\n");
    }
};

TEST_F(Progress, RedrawsInPlaceOnATerminalAndClearsBeforeTheSummary) {
    auto run = clitest::RunPzipOnTerminal(dir.path(), {"out.zip", "big.bin", "small file.txt"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const std::string &screen = run.out;
    EXPECT_NE(screen.find("\rItem 1 of 2 ["), std::string::npos) << screen;
    EXPECT_NE(screen.find("\rItem 2 of 2 ["), std::string::npos);
    EXPECT_NE(screen.find("] 100% small file.txt"), std::string::npos);
    // Half way through the big file (the step between reports depends on the
    // library's chunk size).
    EXPECT_TRUE(std::regex_search(screen, std::regex(R"(\[#{10}\.{10}\]  5\d% big\.bin)")));
    EXPECT_NE(screen.find("[####################] 100% big.bin"), std::string::npos);
    // Only carriage returns move the cursor: the line never ends on its own.
    size_t summary = screen.find("out.zip: 2 entries");
    ASSERT_NE(summary, std::string::npos);
    EXPECT_EQ(screen.substr(0, summary).find('\n'), std::string::npos);
    // Just before the summary: a carriage return, blanks, a carriage return.
    std::string before = screen.substr(0, summary);
    ASSERT_GE(before.size(), 2u);
    EXPECT_EQ(before.back(), '\r');
    size_t blanksFrom = before.rfind('\r', before.size() - 2);
    ASSERT_NE(blanksFrom, std::string::npos);
    std::string blanks = before.substr(blanksFrom + 1, before.size() - blanksFrom - 2);
    EXPECT_FALSE(blanks.empty());
    EXPECT_EQ(blanks.find_first_not_of(' '), std::string::npos) << blanks;
    EXPECT_EQ(screen.find("Item", summary), std::string::npos);
    // Never wider than the terminal (100 columns, the last one kept free).
    size_t from = 0;
    while (from < summary) {
        size_t next = screen.find('\r', from + 1);
        if (next == std::string::npos || next > summary) next = summary;
        EXPECT_LE(next - from - 1, 99u);
        from = next;
    }
}

TEST_F(Progress, NoneWithQuietOrWithoutATerminal) {
    auto run = clitest::RunPzipOnTerminal(dir.path(), {"-q", "out.zip", "big.bin"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out, "");

    auto piped = clitest::RunPzip(dir.path(), {"again.zip", "big.bin", "small file.txt"});
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out.find('\r'), std::string::npos);
    EXPECT_EQ(piped.out.substr(0, 21), "again.zip: 2 entries,");
}

// A message in the middle of a run starts on a clean line of its own.
TEST_F(Progress, MessagesWipeTheLineFirst) {
    auto run = clitest::RunPzipOnTerminal(dir.path(), {"out.zip", "big.bin", "nothere"});
    ASSERT_EQ(run.exitCode, 0) << run.out;
    size_t warning = run.out.find("pzip: Pelkorn warning: name not matched: nothere");
    ASSERT_NE(warning, std::string::npos) << run.out;
    EXPECT_TRUE(warning == 0 || run.out[warning - 1] == '\r' || run.out[warning - 1] == '\n');
}

}  // namespace
