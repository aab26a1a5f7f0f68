// Crafted zip64 values through every action of the command: a size that
// points back at the entry's own header, all ones, 2^63, sizes and offsets
// past the end of the file, a zip64 end record or locator that is missing,
// points outside the file or at something else. Every run ends at once,
// under a memory limit, with 2 or 3 and the archive as it was; a repair
// either gives an archive the readers take or none. Never 0 over an archive
// a reader rejects.
#include <gtest/gtest.h>

#include <functional>

#include "archive_fixtures.h"

using ziptest::FixtureEntry;

namespace {

std::string Le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string Le64(uint64_t v) {
    std::string s;
    for (int i = 0; i < 8; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}
std::string Zip64Sizes(uint64_t uncompressed, uint64_t compressed) {
    return Le16(1) + Le16(16) + Le64(uncompressed) + Le64(compressed);
}

const std::string DATA_A = "hello";
const std::string DATA_B = "bravo bravo bravo bravo";

// a.txt stored, both headers escaped to a zip64 field with its sizes; b.txt
// deflated, plain.
std::string Zip64Pair(ziptest::Layout *layout) {
    std::vector<FixtureEntry> entries(2);
    entries[0].name = "a.txt";
    entries[0].data = DATA_A;
    entries[0].localExtra = Zip64Sizes(DATA_A.size(), DATA_A.size());
    entries[0].centralExtra = entries[0].localExtra;
    entries[1].name = "b.txt";
    entries[1].data = DATA_B;
    entries[1].method = 8;
    std::string zip = ziptest::BuildZip(entries, "", layout);
    ziptest::PutU32(zip, layout->local[0] + 18, 0xFFFFFFFF);
    ziptest::PutU32(zip, layout->local[0] + 22, 0xFFFFFFFF);
    ziptest::PutU32(zip, layout->central[0] + 20, 0xFFFFFFFF);
    ziptest::PutU32(zip, layout->central[0] + 24, 0xFFFFFFFF);
    return zip;
}

// Both headers of a.txt state these sizes (so that they agree).
std::string WithSizes(uint64_t uncompressed, uint64_t compressed) {
    ziptest::Layout l;
    std::string zip = Zip64Pair(&l);
    const size_t localField = l.local[0] + 30 + 5 + 4;
    const size_t centralField = l.central[0] + 46 + 5 + 4;
    for (size_t at : {localField, centralField}) zip.replace(at, 16, Le64(uncompressed) + Le64(compressed));
    return zip;
}

// The same pair ended by a zip64 end record, a locator and an end record
// whose fields all read as escapes; change may damage the three.
std::string WithZip64End(const std::function<void(std::string &record, std::string &locator)> &change) {
    ziptest::Layout l;
    std::string zip = Zip64Pair(&l);
    uint64_t start = l.central[0];
    uint64_t size = l.end - start;
    std::string record = "PK\x06\x06" + Le64(44) + Le16(45) + Le16(45) + std::string(8, '\0') + Le64(2) +
                         Le64(2) + Le64(size) + Le64(start);
    std::string locator = "PK\x06\x07" + std::string(4, '\0') + Le64(l.end) + std::string("\x01\0\0\0", 4);
    std::string end = "PK\x05\x06" + std::string(4, '\0') + Le16(0xFFFF) + Le16(0xFFFF) +
                      std::string(8, '\xFF') + Le16(0);
    change(record, locator);
    return zip.substr(0, l.end) + record + locator + end;
}

struct Crafted {
    const char *name;
    std::function<std::string()> make;
    bool sound;            // the control: every action succeeds
    const char *warning;   // a normal read says this ("" to leave unchecked)
};

std::vector<Crafted> CraftedArchives() {
    const uint64_t header = 30 + 5 + 20;  // a.txt's local header with its zip64 field
    return {
        {"Sound", [] { return WithSizes(5, 5); }, true, ""},
        {"CompressedPointsBackAtItsHeader", [=] { return WithSizes(5, 0 - header); }, false, ""},
        {"CompressedAllOnes", [] { return WithSizes(5, ~0ull); }, false, ""},
        {"CompressedTwoToThe63", [] { return WithSizes(5, 1ull << 63); }, false, ""},
        {"CompressedPastTheEnd", [] { return WithSizes(5, 4096); }, false, ""},
        {"UncompressedTwoToThe63", [] { return WithSizes(1ull << 63, 5); }, false,
         "sizes that cannot be true of the data of a.txt"},
        {"UncompressedAllOnes", [] { return WithSizes(~0ull, 5); }, false,
         "sizes that cannot be true of the data of a.txt"},
        {"StoredSizesDisagree", [] { return WithSizes(6, 5); }, false,
         "sizes that cannot be true of the data of a.txt"},
        {"Zip64EndSound", [] { return WithZip64End([](std::string &, std::string &) {}); }, true, ""},
        {"Zip64EndWithoutLocator",
         [] { return WithZip64End([](std::string &, std::string &locator) { locator.clear(); }); }, false,
         "zip64 end of central directory locator is incorrect"},
        {"LocatorPastTheEnd",
         [] { return WithZip64End([](std::string &, std::string &locator) { locator.replace(8, 8, Le64(1u << 20)); }); },
         false, "zip64 end of central directory locator is incorrect"},
        {"LocatorAtTheFirstEntry",
         [] { return WithZip64End([](std::string &, std::string &locator) { locator.replace(8, 8, Le64(0)); }); },
         false, "zip64 end of central directory locator is incorrect"},
        {"LocatorAllOnes",
         [] { return WithZip64End([](std::string &, std::string &locator) { locator.replace(8, 8, Le64(~0ull)); }); },
         false, "zip64 end of central directory locator is incorrect"},
        {"Zip64EndSizeAllOnes",
         [] { return WithZip64End([](std::string &record, std::string &) { record.replace(4, 8, Le64(~0ull)); }); },
         false, "zip64 end of central directory record runs past the end of the file"},
        {"Zip64EndSizePointsBack",
         [] { return WithZip64End([](std::string &record, std::string &) { record.replace(4, 8, Le64(0 - 100)); }); },
         false, "zip64 end of central directory record runs past the end of the file"},
        {"DirectoryOffsetPastTheEnd",
         [] { return WithZip64End([](std::string &record, std::string &) { record.replace(48, 8, Le64(1ull << 40)); }); },
         false, "central directory start is incorrect"},
        {"DirectoryOffsetTwoToThe63",
         [] { return WithZip64End([](std::string &record, std::string &) { record.replace(48, 8, Le64(1ull << 63)); }); },
         false, "central directory start is incorrect"},
    };
}

struct Action {
    const char *name;
    std::vector<std::string> words;  // "@" is the archive
    bool repair;
};

const Action ACTIONS[] = {
    {"Add", {"@", "new.txt"}, false},
    {"Update", {"-u", "@", "new.txt"}, false},
    {"Freshen", {"-f", "@"}, false},
    {"Delete", {"-d", "@", "b.txt"}, false},
    {"Grow", {"-g", "@", "new.txt"}, false},
    {"Fix", {"-F", "@"}, true},
    {"FixHarder", {"-FF", "@"}, true},
};

// The sanitizer maps terabytes of shadow memory, which no address-space
// limit allows; there the time limit alone bounds a run.
#ifdef PZIP_TESTS_SANITIZED
const char *const MEMORY_LIMIT = "";
#else
const char *const MEMORY_LIMIT = "ulimit -v 1048576 && ";
#endif

class CraftedZip64 : public ::testing::TestWithParam<size_t> {};

TEST_P(CraftedZip64, EndsAtOnceWithAStructureErrorOrASoundArchive) {
    const Crafted c = CraftedArchives()[GetParam()];
    pztest::TempDir dir;
    pztest::WriteFile(dir / "new.txt", "a new file\n");
    const std::string bytes = c.make();
    for (const Action &action : ACTIONS) {
        SCOPED_TRACE(action.name);
        const std::string archive = dir / "crafted.zip";
        pztest::WriteFile(archive, bytes);
        // A reader that loops or grows without bound meets the memory limit
        // or the time limit instead of the machine's.
        // (Appended piece by piece: the compiler warns, wrongly, about a
        // literal put in front of a temporary string.)
        std::string line = "cd ";
        line += pztest::ShellQuote(dir.path());
        line += " && ";
        line += MEMORY_LIMIT;
        line += "timeout 60 ";
        line += pztest::ShellQuote(std::string(PZIP_BINARY_DIR) + "/pzip");
        for (const std::string &word : action.words) {
            line += ' ';
            line += pztest::ShellQuote(word == "@" ? archive : word);
        }
        pztest::CommandResult run = pztest::RunCommand(line + " 2>&1");
        if (c.sound) {
            EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 12) << run.output;
        } else if (!action.repair) {
            EXPECT_TRUE(run.exitCode == 2 || run.exitCode == 3) << run.exitCode << "\n" << run.output;
            EXPECT_TRUE(pztest::ReadFile(archive) == bytes) << "the archive is left as it was";
            if (*c.warning && action.words[0] == "@") {
                EXPECT_NE(run.output.find(c.warning), std::string::npos) << run.output;
            }
        } else {
            EXPECT_NE(run.exitCode, 124) << "the repair ends";
            EXPECT_NE(run.exitCode, 4) << "the repair stays within its memory";
        }
        // Whatever succeeded left an archive that readers take.
        if (run.exitCode == 0) {
            EXPECT_EQ(pztest::CheckWithPython(archive), "");
            if (pztest::ReadFile(archive).find("PK\x01\x02") != std::string::npos) {
                EXPECT_EQ(pztest::CheckWithUnzip(archive), "");
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Values, CraftedZip64, ::testing::Range<size_t>(0, CraftedArchives().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return std::string(CraftedArchives()[info.param].name);
                         });

}  // namespace
