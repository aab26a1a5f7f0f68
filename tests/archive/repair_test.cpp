// The two repair modes: entries rebuilt from the local headers alone, a
// truncated archive and one with zeroed sizes recovered as far as the file
// holds whole entries, and the rebuilt archives valid for every reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "archive/archive.h"
#include "archive_fixtures.h"
#include "platform/fault.h"

using ziptest::FixtureEntry;

namespace {

std::vector<FixtureEntry> ThreeEntries(bool streamed = false) {
    std::vector<FixtureEntry> entries(3);
    entries[0].name = "one.txt";
    entries[0].data = "first entry\n";
    entries[1].name = "dir/two.bin";
    entries[1].data = pztest::RandomBytes(4000, 11);
    entries[1].method = 8;
    entries[2].name = "three.txt";
    entries[2].data = std::string(3000, 'z');
    for (auto &e : entries) e.descriptor = e.zeroLocalSizes = streamed;
    return entries;
}

// Rebuilds the archive read in the current repair mode and checks the copy
// with the independent readers; returns the names and data Python reads.
std::vector<pztest::ReadEntry> RebuildAndCheck(const std::string &damaged, const std::string &copy) {
    EXPECT_EQ(ziptest::RebuildArchive(damaged, copy), 0);
    EXPECT_EQ(pztest::CheckWithPython(copy), "");
    EXPECT_EQ(pztest::CheckWith7z(copy), "");
    if (runState.entryCount != 0) {
        EXPECT_EQ(pztest::CheckWithUnzip(copy), "");  // it calls an empty archive a failure
    }
    return pztest::ReadWithPython(copy);
}

void ExpectRecovered(const std::vector<pztest::ReadEntry> &read,
                     const std::vector<FixtureEntry> &entries, size_t count) {
    ASSERT_EQ(read.size(), count);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(read[i].name, entries[i].name);
        EXPECT_EQ(read[i].data, entries[i].data);
    }
}

}  // namespace

TEST(RepairModes, TruncatedArchiveKeepsEveryWholeEntryAndLeavesOutTheCutOne) {
    pztest::TempDir dir;
    for (bool streamed : {false, true}) {
        auto entries = ThreeEntries(streamed);
        ziptest::Layout l;
        std::string zip = ziptest::BuildZip(entries, "comment", &l);
        struct Cut {
            const char *what;
            size_t at;
        };
        const Cut cuts[] = {
            {"inside the third entry's data", l.local[2] + 30 + 9 + 1000},
            {"inside the third entry's name", l.local[2] + 33},
            {"inside the third entry's fixed header", l.local[2] + 12},
            {"inside the central directory", l.central[1] + 10},
            {"just before the central directory", l.central[0] - 6},
        };
        for (const Cut &cut : cuts) {
            // A streamed entry cut anywhere before the end of its descriptor
            // has no descriptor to be found: it is cut short like any other.
            for (int16_t fix : {1, 2}) {
                SCOPED_TRACE(std::string(cut.what) + (streamed ? ", streamed" : "") + ", fix level " +
                             std::to_string(fix));
                std::string path = dir / "cut.zip";
                pztest::WriteFile(path, zip.substr(0, cut.at));
                auto outcome = ziptest::ReadArchiveFile(path, fix);
                ASSERT_EQ(outcome.code, 0);
                size_t whole = cut.at > l.central[0] ? 3 : 2;
                EXPECT_EQ(runState.entryCount, whole);
                EXPECT_EQ(runState.archiveCommentLength, 0);
                EXPECT_EQ(runState.centralStart, whole == 3 ? l.central[0] : l.local[2]);
                ExpectRecovered(RebuildAndCheck(path, dir / "fixed.zip"), entries, whole);
                ziptest::ReleaseReader();
            }
        }
    }
}

TEST(RepairModes, StreamedArchiveWithoutDirectoryIsRecoveredByBothModes) {
    pztest::TempDir dir;
    auto entries = ThreeEntries(true);
    ziptest::Layout l;
    std::string zip = ziptest::BuildZip(entries, "", &l);
    zip.replace(l.central[0], 4, "XXXX");  // the directory is unusable
    std::string path = dir / "streamed.zip";
    pztest::WriteFile(path, zip);
    EXPECT_EQ(ziptest::ReadArchiveFile(path, 0).code, ERR_STRUCTURE);
    for (int16_t fix : {1, 2}) {
        SCOPED_TRACE(fix);
        auto outcome = ziptest::ReadArchiveFile(path, fix);
        ASSERT_EQ(outcome.code, 0);
        ASSERT_EQ(runState.entryCount, 3);
        EXPECT_EQ(runState.entryList->next->compressedSize, 4005u);
        EXPECT_EQ(runState.entryList->next->crc32, ziptest::Crc32(entries[1].data));
        ExpectRecovered(RebuildAndCheck(path, dir / "fixed.zip"), entries, 3);
        ziptest::ReleaseReader();
    }
}

TEST(RepairModes, ZeroedCompressedSizesAreMeasuredByFixHarderOnly) {
    pztest::TempDir dir;
    auto entries = ThreeEntries();
    ziptest::Layout l;
    std::string zip = ziptest::BuildZip(entries, "", &l);
    for (size_t at : l.local) ziptest::PutU32(zip, at + 18, 0);
    std::string path = dir / "zeroed.zip";
    pztest::WriteFile(path, zip);

    auto harder = ziptest::ReadArchiveFile(path, 2);
    ASSERT_EQ(harder.code, 0);
    ASSERT_EQ(runState.entryCount, 3);
    EXPECT_EQ(runState.entryList->next->compressedSize, 4005u);
    std::string fixed = dir / "fixed-harder.zip";
    ExpectRecovered(RebuildAndCheck(path, fixed), entries, 3);
    // The copies got fresh local headers with the measured sizes.
    std::string copy = pztest::ReadFile(fixed);
    EXPECT_EQ(ziptest::GetU32(copy, 18), entries[0].data.size());
    ziptest::ReleaseReader();

    // Fix mode trusts the local sizes: a header that claims no data for a
    // file with content cannot be copied soundly, so the scan ends there.
    auto fix = ziptest::ReadArchiveFile(path, 1);
    ASSERT_EQ(fix.code, 0);
    EXPECT_EQ(runState.entryCount, 0);
    ExpectRecovered(RebuildAndCheck(path, dir / "fixed.zip"), entries, 0);
    ziptest::ReleaseReader();
}

TEST(RepairModes, SizeNoPartOfTheFileCanHoldEndsTheScan) {
    pztest::TempDir dir;
    auto entries = ThreeEntries();
    ziptest::Layout l;
    std::string zip = ziptest::BuildZip(entries, "", &l);
    ziptest::PutU32(zip, l.local[1] + 18, 0xFFFFFFF0u);
    std::string path = dir / "huge.zip";
    pztest::WriteFile(path, zip);
    auto outcome = ziptest::ReadArchiveFile(path, 1);
    ASSERT_EQ(outcome.code, 0);
    EXPECT_EQ(runState.entryCount, 1);
    EXPECT_EQ(runState.centralStart, l.local[1]);
    EXPECT_WARNING(outcome, "entry cut short in the damaged file, left out: entry #", "2");
    ExpectRecovered(RebuildAndCheck(path, dir / "fixed.zip"), entries, 1);
    ziptest::ReleaseReader();
}

// A local header holds no attributes. A rebuilt entry takes those of its
// central record where the directory still stands behind the entries kept
// and its records name them in order at their offsets; from the first
// record that is missing, unreadable or another's on, the entries are made
// by DOS with the DOS byte of a plain file or a folder, whatever the damaged
// archive's own mode.
struct AttributeCase {
    const char *name;
    std::function<void(std::string &zip, const ziptest::Layout &l)> damage;
    size_t taken;  // how many entries, from the first, keep their record's attributes
};

class RepairedEntryAttributes : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(RepairedEntryAttributes, ComeFromTheRecordsThatNameTheEntriesElsePlainDos) {
    const AttributeCase &c = GetParam();
    pztest::TempDir dir;
    auto entries = ThreeEntries();
    entries[0].localExtra = std::string("zz\x01\x00q", 5);
    entries[0].comment = "dropped";
    // A zip64 field with the first entry's offset, 0, for a record that
    // gives the offset there.
    entries[0].centralExtra = std::string("\x01\x00\x08\x00", 4) + std::string(8, '\0');
    FixtureEntry folder;
    folder.name = "dir/";
    entries.insert(entries.begin() + 1, folder);
    const uint32_t modes[] = {0x81ED0020, 0x41ED0010, 0x81A40020, 0x81800021};  // 0755, folder, 0644, 0600
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].madeBy = 0x0314;
        entries[i].externalAttributes = modes[i];
    }
    ziptest::Layout l;
    std::string zip = ziptest::BuildZip(entries, "dropped too", &l);
    ziptest::PutU16(zip, l.central[0] + 36, 1);  // a text file
    c.damage(zip, l);
    std::string path = dir / "attrs.zip";
    pztest::WriteFile(path, zip);
    ASSERT_EQ(chmod(path.c_str(), 0400), 0);  // a mode no entry should take
    for (int16_t fix : {1, 2}) {
        for (int16_t dosNames : {0, 1}) {
            SCOPED_TRACE("fix " + std::to_string(fix) + ", dos names " + std::to_string(dosNames));
            ziptest::ResetReader(path, fix);
            runState.dosNames = dosNames;
            ASSERT_EQ(ReadArchive(), 0);
            ASSERT_EQ(runState.entryCount, 4u);
            size_t i = 0;
            for (ZipEntry *e = runState.entryList; e; e = e->next, ++i) {
                bool isFolder = std::string(e->storedName) == "dir/";
                uint32_t plain = isFolder ? 0x10u : 0x20u;
                bool taken = i < c.taken;
                EXPECT_EQ(e->versionMadeBy, taken && !dosNames ? 0x0314 : 20) << e->storedName;
                EXPECT_EQ(e->externalAttributes, !taken ? plain : dosNames ? modes[i] & 0xFF : modes[i])
                    << e->storedName;
                EXPECT_EQ(e->internalAttributes, taken && i == 0 ? 1 : 0) << e->storedName;
                EXPECT_EQ(e->dosCompatible, dosNames);
            }
            // Nothing else of the records is taken.
            ZipEntry *e = runState.entryList;
            EXPECT_EQ(e->commentLength, 0);
            EXPECT_EQ(e->centralExtraLength, 5);
            EXPECT_EQ(e->centralExtra, e->localExtra);
            EXPECT_EQ(runState.archiveCommentLength, 0);
            ziptest::ReleaseReader();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    RepairModes, RepairedEntryAttributes,
    ::testing::Values(
        AttributeCase{"DirectoryWhole", [](std::string &, const ziptest::Layout &) {}, 4},
        AttributeCase{"DirectoryCutInItsSecondRecord",
                      [](std::string &z, const ziptest::Layout &l) { z.resize(l.central[1] + 30); }, 1},
        AttributeCase{"DirectoryGone", [](std::string &z, const ziptest::Layout &l) { z.resize(l.central[0]); }, 0},
        AttributeCase{"RecordOfAnotherName",
                      [](std::string &z, const ziptest::Layout &l) { z[l.central[2] + 46] ^= 0x20; }, 2},
        AttributeCase{"OffsetInTheZip64Field",
                      [](std::string &z, const ziptest::Layout &l) { ziptest::PutU32(z, l.central[0] + 42, 0xFFFFFFFF); },
                      4},
        AttributeCase{"RecordAtAnotherOffset",
                      [](std::string &z, const ziptest::Layout &l) { ziptest::PutU32(z, l.central[0] + 42, 1); }, 0},
        AttributeCase{"RecordsInAnotherOrder",
                      [](std::string &z, const ziptest::Layout &l) {
                          std::string first = z.substr(l.central[0], l.central[1] - l.central[0]);
                          std::string second = z.substr(l.central[1], l.central[2] - l.central[1]);
                          z.replace(l.central[0], first.size() + second.size(), second + first);
                      },
                      0}),
    [](const ::testing::TestParamInfo<AttributeCase> &info) { return std::string(info.param.name); });

// A failing operation or allocation while the repair reads the records
// fails the read with its code, or (where the repair takes a failure for the
// end of the damaged file) leaves entries that kept their record's
// attributes up to some entry and the plain form after it: never a mix,
// never values of no record.
TEST(RepairModes, FaultsWhileTakingTheRecordsAttributesFailCleanly) {
    pztest::TempDir dir;
    auto entries = ThreeEntries();
    entries[0].centralExtra = std::string("\x01\x00\x08\x00", 4) + std::string(8, '\0');
    for (auto &e : entries) {
        e.madeBy = 0x0314;
        e.externalAttributes = 0x81ED0020;
    }
    ziptest::Layout l;
    std::string zip = ziptest::BuildZip(entries, "", &l);
    ziptest::PutU32(zip, l.central[0] + 42, 0xFFFFFFFF);  // the offset through the zip64 field
    std::string path = dir / "faults.zip";
    pztest::WriteFile(path, zip);
    for (int16_t fix : {1, 2}) {
        SCOPED_TRACE("fix " + std::to_string(fix));
        ziptest::ResetReader(path, fix);
        ArmFault(0, 0);
        ASSERT_EQ(ReadArchive(), 0);
        int32_t operations = CountedOperations();
        int32_t allocations = CountedAllocations();
        DisarmFault();
        ziptest::ReleaseReader();
        for (int32_t n = 1; n <= operations; ++n) {
            ziptest::ResetReader(path, fix);
            ArmFault(n, 0);
            int16_t code = ReadArchive();
            DisarmFault();
            if (code == 0) {
                bool plainSeen = false;
                for (ZipEntry *e = runState.entryList; e; e = e->next) {
                    bool kept = e->versionMadeBy == 0x0314 && e->externalAttributes == 0x81ED0020;
                    bool plain = e->versionMadeBy == 20 && e->externalAttributes == 0x20;
                    EXPECT_TRUE(kept || plain) << "operation " << n << ": " << e->storedName;
                    EXPECT_FALSE(kept && plainSeen) << "operation " << n << ": " << e->storedName;
                    plainSeen = plainSeen || plain;
                }
            } else {
                EXPECT_TRUE(code == ERR_READ || code == ERR_UNEXPECTED_EOF) << "operation " << n;
            }
            ziptest::ReleaseReader();
        }
        for (int32_t n = 1; n <= allocations; ++n) {
            ziptest::ResetReader(path, fix);
            ArmFault(0, n);
            int16_t code = ReadArchive();
            DisarmFault();
            // The first is the open stream's, which fails as an open does.
            EXPECT_TRUE(code == ERR_MEMORY || (n == 1 && code == ERR_READ)) << "allocation " << n;
            ziptest::ReleaseReader();
        }
    }
}

TEST(RepairModes, FileWithoutZipDataGivesNoEntriesAndAPreambleWarning) {
    pztest::TempDir dir;
    std::string path = dir / "text.zip";
    pztest::WriteFile(path, "nothing but text here");
    for (int16_t fix : {1, 2}) {
        auto outcome = ziptest::ReadArchiveFile(path, fix);
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(runState.entryCount, 0);
        EXPECT_EQ(runState.preambleLength, 21u);
        EXPECT_WARNING(outcome, path, " has a preamble of 21 bytes (the repaired archive is written without it)");
        ziptest::ReleaseReader();
    }
    // A zero-length name is refused in the repair modes too.
    auto entries = ThreeEntries();
    entries[0].name = "";
    pztest::WriteFile(path, ziptest::BuildZip(entries));
    for (int16_t fix : {1, 2}) {
        auto outcome = ziptest::ReadArchiveFile(path, fix);
        EXPECT_EQ(outcome.code, ERR_STRUCTURE);
        EXPECT_WARNING(outcome, "zero-length name for entry #", "1");
        ziptest::ReleaseReader();
    }
}
