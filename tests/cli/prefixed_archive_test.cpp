// Archives whose first record follows other bytes: a Python application
// with its #! line (zipapp -p), and a binary stub in front of an archive
// whose offsets count from the file's start or from its first record. Each
// is updated, grown, freshened and deleted from with the prefix kept byte
// for byte and its kind of offsets kept, and Python runs the application
// after every step; a repair writes the archive without the prefix and
// says so.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include <string>
#include <vector>

#include "cli_helpers.h"
#include "support/test_support.h"

using clitest::RunPzip;

namespace {

uint32_t GetU32(const std::string &bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// What the archive's offsets count from: where its directory really is (the
// end record stands last, without a comment) less where the record says.
long long OffsetBase(const std::string &zip) {
    size_t end = zip.size() - 22;
    if (zip.compare(end, 4, "PK\x05\x06") != 0) return -1;
    long long actual = static_cast<long long>(end) - GetU32(zip, end + 12);
    return actual - static_cast<long long>(GetU32(zip, end + 16));
}

// Where the first entry is, as readers find it from the end record.
size_t FirstRecord(const std::string &zip) {
    size_t end = zip.size() - 22;
    size_t directory = end - GetU32(zip, end + 12);
    return GetU32(zip, directory + 42) + static_cast<size_t>(OffsetBase(zip));
}

const char STUB[] = "MZ\x90\x00stub\x00\x01\x02PK\x01\x02 not a record\n";
// Code that looks for the records holds their signatures.
const char STUB_WITH_SIGNATURES[] = "MZ\x90\x00 cmp PK\x03\x04\x14\x00\x00 jne; cmp PK\x05\x06 jne\n";

struct Kind {
    const char *name;
    std::string make;  // a shell line run in the test folder, making app.pyz from app/ (and stub.bin)
    bool fromFirstRecord;  // offsets count from the first record
    std::string stub = std::string(STUB, sizeof STUB - 1);
};

std::vector<Kind> Kinds() {
    const std::string writeBehindStub =
        "import zipfile\n"
        "f = open('app.pyz', 'wb'); f.write(open('stub.bin', 'rb').read())\n"
        "with zipfile.ZipFile(f, 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    z.write('app/__main__.py', '__main__.py'); z.write('app/helper.py', 'helper.py')\n"
        "f.close()\n";
    return {
        {"ZipappShebang", "python3 -m zipapp app -p '/usr/bin/env python3' -o app.pyz", false},
        {"StubOffsetsFromFileStart", "python3 -c " + pztest::ShellQuote(writeBehindStub), false},
        {"StubOffsetsFromFirstRecord", "python3 -m zipapp app -o plain.pyz && cat stub.bin plain.pyz > app.pyz", true},
        {"StubWithSignaturesOffsetsFromFileStart", "python3 -c " + pztest::ShellQuote(writeBehindStub), false,
         std::string(STUB_WITH_SIGNATURES, sizeof STUB_WITH_SIGNATURES - 1)},
        {"StubWithSignaturesOffsetsFromFirstRecord",
         "python3 -m zipapp app -o plain.pyz && cat stub.bin plain.pyz > app.pyz", true,
         std::string(STUB_WITH_SIGNATURES, sizeof STUB_WITH_SIGNATURES - 1)},
    };
}

// A modification time later than any the archive holds, a step further on
// for each change.
void MakeNewer(const std::string &path, int step) {
    struct timespec times[2] = {{time(nullptr) + 100 * step, 0}, {time(nullptr) + 100 * step, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class PrefixedArchive : public ::testing::TestWithParam<size_t> {};

TEST_P(PrefixedArchive, KeepsItsPrefixAndOffsetsThroughEveryChange) {
    const Kind kind = Kinds()[GetParam()];
    pztest::TempDir dir;
    const std::string app = dir / "app";
    pztest::WriteFile(app + "/__main__.py", "import helper\nhelper.hello()\n");
    pztest::WriteFile(app + "/helper.py", "def hello():\n    print('version 1')\n");
    pztest::WriteFile(dir / "stub.bin", kind.stub);
    pztest::CommandResult made = pztest::RunCommand("cd " + pztest::ShellQuote(dir.path()) + " && " + kind.make);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string archive = dir / "app.pyz";
    const std::string original = pztest::ReadFile(archive);
    const size_t first = FirstRecord(original);
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(first, 0u) << "the archive has a prefix";
    const std::string prefix = original.substr(0, first);
    ASSERT_EQ(OffsetBase(original), kind.fromFirstRecord ? static_cast<long long>(first) : 0);

    auto runsAs = [&](const std::string &printed, const std::string &step) {
        SCOPED_TRACE(step);
        std::string now = pztest::ReadFile(archive);
        EXPECT_TRUE(now.compare(0, prefix.size(), prefix) == 0) << "the prefix is kept byte for byte";
        EXPECT_EQ(now.compare(prefix.size(), 4, "PK\x03\x04"), 0);
        EXPECT_EQ(OffsetBase(now), OffsetBase(original)) << "the offsets count from where they did";
        EXPECT_EQ(pztest::CheckWithPython(archive), "");
        pztest::CommandResult ran = pztest::RunCommand("python3 " + pztest::ShellQuote(archive) + " 2>&1");
        EXPECT_EQ(ran.exitCode, 0) << ran.output;
        EXPECT_EQ(ran.output, printed + "\n");
    };
    runsAs("version 1", "as made");

    // The files are named from inside app/, as the archive names them.
    pztest::WriteFile(app + "/helper.py", "def hello():\n    print('version 2')\n");
    MakeNewer(app + "/helper.py", 1);
    clitest::PzipRun run = RunPzip(app, {"-u", archive, "helper.py"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    runsAs("version 2", "updated");

    pztest::WriteFile(app + "/extra.py", "unused = 1\n");
    run = RunPzip(app, {"-g", archive, "extra.py"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    runsAs("version 2", "grown");
    EXPECT_NE(clitest::ReadArchiveInfo(archive).Find("extra.py"), nullptr);

    pztest::WriteFile(app + "/helper.py", "def hello():\n    print('version 3')\n");
    MakeNewer(app + "/helper.py", 2);
    run = RunPzip(app, {"-f", archive});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    runsAs("version 3", "freshened");

    run = RunPzip(app, {"-d", archive, "extra.py"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    runsAs("version 3", "deleted from");
    EXPECT_EQ(clitest::ReadArchiveInfo(archive).Find("extra.py"), nullptr);

    // A repair trusts nothing before the first record and writes the
    // archive without it, which it says.
    run = RunPzip(app, {"-F", archive});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find(" has a preamble of " + std::to_string(prefix.size()) +
                           " bytes (the repaired archive is written without it)"),
              std::string::npos)
        << run.err;
    std::string repaired = pztest::ReadFile(archive);
    EXPECT_EQ(repaired.compare(0, 4, "PK\x03\x04"), 0);
    EXPECT_EQ(OffsetBase(repaired), 0);
    EXPECT_EQ(pztest::CheckWithUnzip(archive), "");
    pztest::CommandResult ran = pztest::RunCommand("python3 " + pztest::ShellQuote(archive) + " 2>&1");
    EXPECT_EQ(ran.output, "version 3\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, PrefixedArchive, ::testing::Range<size_t>(0, Kinds().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return std::string(Kinds()[info.param].name);
                         });

}  // namespace
