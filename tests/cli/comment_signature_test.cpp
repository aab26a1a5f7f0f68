// An archive comment that holds the end record's signature: readers that
// look for the end record from the back take the copy in the comment and
// refuse the archive. Such a comment is refused with 7 before anything is
// written or moved, whether it is given with -z or carried in an old
// archive; the old archive is rewritten once a comment readers take
// replaces it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_helpers.h"
#include "support/test_support.h"

using clitest::RunPzip;

namespace {

const std::string MISLEADING("see PK\x05\x06 here", 13);

struct GivenCase {
    const char *name;
    std::vector<std::string> words;  // after "-z", MISLEADING
};

class MisleadingComment : public ::testing::TestWithParam<GivenCase> {};

TEST_P(MisleadingComment, GivenWithZIsRefusedBeforeAnythingIsWritten) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "a.txt", "alpha\n");
    pztest::WriteFile(dir / "b.txt", "bravo\n");
    clitest::PzipRun made = RunPzip(dir.path(), {"old.zip", "a.txt"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string before = pztest::ReadFile(dir / "old.zip");

    std::vector<std::string> words = {"-z", MISLEADING};
    words.insert(words.end(), GetParam().words.begin(), GetParam().words.end());
    clitest::PzipRun run = RunPzip(dir.path(), words);
    EXPECT_EQ(run.exitCode, 7) << run.err;
    EXPECT_NE(run.err.find("end record's signature"), std::string::npos) << run.err;
    EXPECT_FALSE(pztest::FileExists(dir / "new.zip"));
    EXPECT_TRUE(pztest::ReadFile(dir / "old.zip") == before);
    EXPECT_TRUE(pztest::FileExists(dir / "b.txt")) << "nothing is moved";
}

INSTANTIATE_TEST_SUITE_P(Runs, MisleadingComment,
                         ::testing::Values(GivenCase{"NewArchive", {"new.zip", "b.txt"}},
                                           GivenCase{"MoveIntoNewArchive", {"-m", "new.zip", "b.txt"}},
                                           GivenCase{"MoveIntoOldArchive", {"-m", "old.zip", "b.txt"}},
                                           GivenCase{"GrowOldArchive", {"-g", "old.zip", "b.txt"}},
                                           GivenCase{"CommentAlone", {"old.zip"}}),
                         [](const ::testing::TestParamInfo<GivenCase> &info) { return std::string(info.param.name); });

TEST(MisleadingComment, CarriedInAnOldArchiveIsRewrittenOnlyWithAnotherComment) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "a.txt", "alpha\n");
    pztest::WriteFile(dir / "b.txt", "bravo\n");
    // Python writes such a comment as it is given.
    const std::string maker =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.writestr('a.txt', b'alpha\\n')\n"
        "    z.comment = b'see PK\\x05\\x06 here'\n";
    ASSERT_EQ(pztest::RunCommand("python3 -c " + pztest::ShellQuote(maker) + " " +
                                 pztest::ShellQuote(dir / "old.zip"))
                  .exitCode,
              0);
    const std::string before = pztest::ReadFile(dir / "old.zip");
    ASSERT_NE(before.find(MISLEADING), std::string::npos);

    const std::vector<std::vector<std::string>> runs = {
        {"old.zip", "b.txt"}, {"-g", "old.zip", "b.txt"}, {"-d", "old.zip", "a.txt"}, {"-m", "old.zip", "b.txt"}};
    for (const auto &words : runs) {
        SCOPED_TRACE(words[0] + " " + words[1]);
        clitest::PzipRun run = RunPzip(dir.path(), words);
        EXPECT_EQ(run.exitCode, 7) << run.err;
        EXPECT_NE(run.err.find("give a new comment with -z"), std::string::npos) << run.err;
        EXPECT_TRUE(pztest::ReadFile(dir / "old.zip") == before);
        EXPECT_TRUE(pztest::FileExists(dir / "b.txt"));
    }

    // A new comment that readers take lets the run go on.
    clitest::PzipRun run = RunPzip(dir.path(), {"-z", "a plain comment", "old.zip", "b.txt"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(pztest::CheckWithPython(dir / "old.zip"), "");
    EXPECT_EQ(pztest::CheckWithUnzip(dir / "old.zip"), "");
    clitest::ArchiveInfo info = clitest::ReadArchiveInfo(dir / "old.zip");
    EXPECT_EQ(info.comment, "a plain comment");
    EXPECT_EQ(info.Names(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

}  // namespace
