// A cancel while the old archive is read: every mode of the reader hears it
// (between entries, and a block at a time in the long scans of the repair
// that measures the data and of the search for data descriptors) and ends
// with ERR_INTERRUPTED instead of reading on to the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive_fixtures.h"
#include "pzip.h"

using ziptest::FixtureEntry;

namespace {

std::vector<FixtureEntry> ManyEntries(size_t count, bool streamed) {
    std::vector<FixtureEntry> entries(count);
    for (size_t i = 0; i < count; ++i) {
        entries[i].name = "entry" + std::to_string(i);
        entries[i].data = std::string(100 + i, static_cast<char>('a' + i % 26));
        entries[i].descriptor = entries[i].zeroLocalSizes = streamed;
        entries[i].localExtra = entries[i].centralExtra = std::string("zz\x01\x00q", 5);
    }
    return entries;
}

struct ReadCancelCase {
    const char *name;
    int16_t fixLevel;
    bool streamed;        // sizes only in data descriptors, found by a search
    size_t preambleBytes; // bytes before the first header, passed by a scan
};

class ReadCancelTest : public ::testing::TestWithParam<ReadCancelCase> {};

TEST_P(ReadCancelTest, CancelAskedBeforeTheReadEndsIt) {
    const ReadCancelCase &c = GetParam();
    pztest::TempDir dir;
    std::string path = dir / "old.zip";
    std::string preamble(c.preambleBytes, 'x');
    pztest::WriteFile(path, ziptest::BuildZip(ManyEntries(50, c.streamed), "", nullptr, preamble));

    // Uncancelled, the archive reads whole in this mode.
    ASSERT_EQ(ziptest::ReadArchiveFile(path, c.fixLevel).code, 0);
    ASSERT_EQ(runState.entryCount, 50u);

    OpenCancelWindow();
    RequestCancel();
    auto outcome = ziptest::ReadArchiveFile(path, c.fixLevel);
    CloseCancelWindow();
    EXPECT_EQ(outcome.code, ERR_INTERRUPTED);
    EXPECT_LT(runState.entryCount, 50u);
    ziptest::ReleaseReader();
}

INSTANTIATE_TEST_SUITE_P(Modes, ReadCancelTest,
                         ::testing::Values(ReadCancelCase{"NormalHeaders", 0, false, 0},
                                           ReadCancelCase{"NormalDescriptors", 0, true, 0},
                                           ReadCancelCase{"RepairHeaders", 1, false, 0},
                                           ReadCancelCase{"RepairHarderHeaders", 2, false, 0},
                                           ReadCancelCase{"RepairHarderDescriptors", 2, true, 0},
                                           ReadCancelCase{"NormalLongPreamble", 0, false, 1 << 20}),
                         [](const ::testing::TestParamInfo<ReadCancelCase> &info) {
                             return std::string(info.param.name);
                         });

// The verbose checks speak once per central header: a cancel from the
// message handler at the first of them stops the directory there.
struct CancelAtFirst {
    int messages = 0;
};

void CancelAtFirstMessage(const char *, const char *, void *context) {
    if (++static_cast<CancelAtFirst *>(context)->messages == 1) PZIPCancel();
}

TEST(ReadCancel, FromTheFirstVerboseWarningStopsTheDirectoryThere) {
    pztest::TempDir dir;
    std::string path = dir / "old.zip";
    pztest::WriteFile(path, ziptest::BuildZip(ManyEntries(50, false)));
    if (!ziptest::WarningsAreLive()) GTEST_SKIP() << "warnings do not reach the handler";

    ziptest::ResetReader(path, 0, 1);
    CancelAtFirst probe;
    PZIPSetMessageHandler(CancelAtFirstMessage, &probe);
    OpenCancelWindow();
    int16_t code = ReadArchive();
    CloseCancelWindow();
    PZIPSetMessageHandler(nullptr, nullptr);
    EXPECT_EQ(code, ERR_INTERRUPTED);
    EXPECT_EQ(probe.messages, 1);  // one per entry when nothing stops it
    ziptest::ReleaseReader();
}

}  // namespace
