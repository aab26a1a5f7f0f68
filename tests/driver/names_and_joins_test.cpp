// Names handed to PZIPNames are names, whatever their first character: "-d"
// or "-m" never turn into options. Two archives joined in one file are not
// taken for one: a run other than a repair is refused with 3 and leaves the
// file as it is; a repair reads it as before.
#include "driver/pipeline_fixture.h"

namespace pipetest {
namespace {

struct DashCase {
    const char *label;
    std::vector<const char *> names;
    Contents expected;            // the archive afterwards
    std::vector<const char *> onDisk;  // files that must still be there
};

class DashNameTest : public PipelineTest, public ::testing::WithParamInterface<DashCase> {};

TEST_P(DashNameTest, IsTakenAsAName) {
    const DashCase &c = GetParam();
    Write("a.txt", "alpha\n", LocalTime(2020, 1, 1, 0, 0, 0));
    Write("b.txt", "bravo\n", LocalTime(2020, 1, 1, 0, 0, 0));
    Write("-x", "a file named -x\n", LocalTime(2020, 1, 1, 0, 0, 0));
    ZipCommand first = Command(PZIP_ADD, "out.zip", "a.txt");
    ASSERT_EQ(PZIP(&first), 0);
    ZipCommand command = Command(PZIP_ADD, "out.zip", "");
    int16_t code = PZIPNames(&command, c.names.data(), static_cast<int32_t>(c.names.size()));
    EXPECT_TRUE(code == 0 || code == ERR_NOT_FOUND) << code;
    ExpectArchive(dir_ / "out.zip", c.expected);
    for (const char *name : c.onDisk) EXPECT_TRUE(pztest::FileExists(dir_ / name)) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, DashNameTest,
    ::testing::Values(
        DashCase{"DeleteLetterBeforeAName", {"-d", "a.txt"}, {{"a.txt", "alpha\n"}}, {"a.txt"}},
        DashCase{"MoveLetterBeforeAName", {"-m", "b.txt"}, {{"a.txt", "alpha\n"}, {"b.txt", "bravo\n"}}, {"b.txt"}},
        DashCase{"FileNamedLikeAnOption", {"-x"}, {{"a.txt", "alpha\n"}, {"-x", "a file named -x\n"}}, {"-x"}},
        // The names after it stay names, not exclude patterns.
        DashCase{"ExcludeLetterBeforeAName",
                 {"-x", "b.txt"},
                 {{"a.txt", "alpha\n"}, {"-x", "a file named -x\n"}, {"b.txt", "bravo\n"}},
                 {"-x", "b.txt"}}),
    [](const ::testing::TestParamInfo<DashCase> &info) { return std::string(info.param.label); });

TEST_F(PipelineTest, JoinedArchivesAreRefusedNotCut) {
    Write("a.txt", "alpha\n", LocalTime(2020, 1, 1, 0, 0, 0));
    Write("b.txt", "bravo\n", LocalTime(2020, 1, 1, 0, 0, 0));
    ZipCommand one = Command(PZIP_ADD, "one.zip", "a.txt");
    ZipCommand two = Command(PZIP_ADD, "two.zip", "b.txt");
    ASSERT_EQ(PZIP(&one), 0);
    ASSERT_EQ(PZIP(&two), 0);
    std::string joined = pztest::ReadFile(dir_ / "one.zip") + pztest::ReadFile(dir_ / "two.zip");
    for (int16_t function : {PZIP_ADD, PZIP_UPDATE, PZIP_DELETE}) {
        SCOPED_TRACE("function " + std::to_string(function));
        pztest::WriteFile(dir_ / "joined.zip", joined);
        pztest::MessageCatcher catcher;
        ZipCommand command = Command(function, "joined.zip", "a.txt");
        command.quietFlag = 0;
        EXPECT_EQ(PZIP(&command), ERR_STRUCTURE);
        EXPECT_TRUE(pztest::ReadFile(dir_ / "joined.zip") == joined);
        ASSERT_FALSE(catcher.texts.empty());
        EXPECT_EQ(catcher.texts[0], "Pelkorn warning: data after the end of the zip file: joined.zip");
    }
    // Zeros after the end record are no data: the run goes on.
    pztest::WriteFile(dir_ / "padded.zip", pztest::ReadFile(dir_ / "one.zip") + std::string(4096, '\0'));
    ZipCommand padded = Command(PZIP_ADD, "padded.zip", "b.txt");
    ASSERT_EQ(PZIP(&padded), 0);
    ExpectArchive(dir_ / "padded.zip", {{"a.txt", "alpha\n"}, {"b.txt", "bravo\n"}});
    // A repair reads the joined file from its local headers, as it always did.
    pztest::WriteFile(dir_ / "joined.zip", joined);
    ZipCommand repair = Command(PZIP_ADD, "joined.zip", "");
    repair.fixFlag = 1;
    EXPECT_EQ(PZIP(&repair), 0);
    EXPECT_EQ(pztest::CheckWithPython(dir_ / "joined.zip"), "");
}

}  // namespace
}  // namespace pipetest
