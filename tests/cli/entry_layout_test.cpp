// Entries laid out as other programs demand: stored data aligned by
// --align (the 0xD935 field in the local header, never on deflated
// entries), and entries without any extra field (--no-extra-fields), as an
// EPUB's mimetype must be.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_helpers.h"
#include "layout_reader.h"
#include "support/test_support.h"

using clitest::RunPzip;

namespace {

constexpr uint16_t TAG_ALIGNMENT = 0xD935;

// Stored by suffix, stored because deflate does not shrink them, empty, a
// folder, and text that deflates.
void WriteMixedTree(const std::string &root) {
    pztest::WriteFile(root + "/t/a.png", pztest::RandomBytes(70000, 1));
    pztest::WriteFile(root + "/t/noise.bin", pztest::RandomBytes(1001, 2));
    pztest::WriteFile(root + "/t/b.png", pztest::Text("png-ish ", 50));
    pztest::WriteFile(root + "/t/empty", "");
    pztest::WriteFile(root + "/t/sub/text.txt", pztest::Text("deflated text ", 3000));
    pztest::WriteFile(root + "/t/sub/long-name-" + std::string(37, 'x'), pztest::RandomBytes(333, 3));
}

bool HasTag(const std::string &extra, uint16_t tag) {
    for (uint16_t t : clitest::ExtraTags(extra))
        if (t == tag) return true;
    return false;
}

// Every stored entry's data starts at a multiple of alignment; no deflated
// entry carries the alignment field, and no central header does.
void ExpectAligned(const std::string &zipPath, uint32_t alignment) {
    auto layout = clitest::ReadLayout(pztest::ReadFile(zipPath));
    ASSERT_FALSE(layout.empty()) << zipPath;
    int stored = 0;
    for (const clitest::EntryLayout &entry : layout) {
        EXPECT_FALSE(HasTag(entry.centralExtra, TAG_ALIGNMENT)) << entry.name;
        if (entry.method == 0) {
            ++stored;
            EXPECT_EQ(entry.dataOffset % alignment, 0u) << entry.name << " at " << entry.dataOffset;
        } else {
            EXPECT_FALSE(HasTag(entry.localExtra, TAG_ALIGNMENT)) << entry.name;
        }
    }
    EXPECT_GE(stored, 4) << zipPath;
}

void ExpectEveryReaderPasses(const std::string &zipPath) {
    EXPECT_EQ(pztest::CheckWithPython(zipPath), "");
    EXPECT_EQ(pztest::CheckWithUnzip(zipPath), "");
    EXPECT_EQ(pztest::CheckWith7z(zipPath), "");
    EXPECT_EQ(pztest::CheckWithBsdtar(zipPath), "");
}

// The alignment field as Android's tools write it: the alignment in its
// first two bytes, zeros after.
TEST(AlignedEntries, StoredDataStartsOnTheBoundary) {
    for (const char *alignment : {"4", "16384"}) {
        for (const char *threads : {"1", "0"}) {
            pztest::TempDir dir;
            WriteMixedTree(dir.path());
            auto run = RunPzip(dir.path(), {"--align", alignment, "--threads", threads, "-r", "-n", ".png", "a.zip", "t"});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            std::string zip = dir / "a.zip";
            ExpectAligned(zip, static_cast<uint32_t>(std::stoul(alignment)));
            ExpectEveryReaderPasses(zip);
            for (const clitest::EntryLayout &entry : clitest::ReadLayout(pztest::ReadFile(zip))) {
                const std::string &extra = entry.localExtra;
                for (size_t at = 0; at + 4 <= extra.size();) {
                    size_t size = static_cast<uint8_t>(extra[at + 2]) | static_cast<uint8_t>(extra[at + 3]) << 8;
                    if (static_cast<uint8_t>(extra[at]) == 0x35 && static_cast<uint8_t>(extra[at + 1]) == 0xD9) {
                        ASSERT_GE(size, 2u) << entry.name;
                        size_t value = static_cast<uint8_t>(extra[at + 4]) | static_cast<uint8_t>(extra[at + 5]) << 8;
                        EXPECT_EQ(value, std::stoul(alignment)) << entry.name;
                        EXPECT_EQ(extra.substr(at + 6, size - 2), std::string(size - 2, '\0')) << entry.name;
                    }
                    at += 4 + size;
                }
            }
            // The contents come back from every stored and deflated entry.
            auto entries = pztest::ReadWithPython(zip);
            ASSERT_EQ(entries.size(), 8u);
            for (const pztest::ReadEntry &entry : entries)
                if (entry.name.back() != '/') {
                    EXPECT_TRUE(entry.data == pztest::ReadFile(dir / entry.name)) << entry.name;
                }
        }
    }
}

// Old stored entries copied to a new place are aligned when the archive is
// rewritten; growing in place leaves them where they are and aligns only
// what it appends. Without --align nothing is padded.
TEST(AlignedEntries, OldEntriesAreAlignedWhenTheArchiveIsRewritten) {
    pztest::TempDir dir;
    WriteMixedTree(dir.path());
    ASSERT_EQ(RunPzip(dir.path(), {"-r", "-n", ".png", "a.zip", "t"}).exitCode, 0);
    for (const clitest::EntryLayout &entry : clitest::ReadLayout(pztest::ReadFile(dir / "a.zip")))
        EXPECT_FALSE(HasTag(entry.localExtra, TAG_ALIGNMENT)) << entry.name;

    std::string before = pztest::ReadFile(dir / "a.zip");
    pztest::WriteFile(dir / "grown.png", pztest::RandomBytes(5000, 9));
    ASSERT_EQ(RunPzip(dir.path(), {"-g", "--align", "4096", "a.zip", "grown.png"}).exitCode, 0);
    std::string grown = pztest::ReadFile(dir / "a.zip");
    auto grownLayout = clitest::ReadLayout(grown);
    ASSERT_EQ(grownLayout.back().name, "grown.png");
    EXPECT_EQ(grownLayout.back().dataOffset % 4096, 0u);
    EXPECT_TRUE(grown.compare(0, grownLayout.back().headerOffset, before, 0, grownLayout.back().headerOffset) == 0)
        << "growing moved or changed the old entries";

    pztest::WriteFile(dir / "new.png", pztest::RandomBytes(100, 10));
    auto updated = RunPzip(dir.path(), {"--align", "4096", "a.zip", "new.png"});
    ASSERT_EQ(updated.exitCode, 0) << updated.err;
    ExpectAligned(dir / "a.zip", 4096);
    ExpectEveryReaderPasses(dir / "a.zip");
    EXPECT_EQ(pztest::ReadWithPython(dir / "a.zip").size(), 10u);
}

// A repair that writes every local header anew aligns the stored entries
// it writes.
TEST(AlignedEntries, RepairAlignsTheEntriesItWrites) {
    pztest::TempDir dir;
    WriteMixedTree(dir.path());
    ASSERT_EQ(RunPzip(dir.path(), {"-r", "-0", "a.zip", "t"}).exitCode, 0);
    auto repaired = RunPzip(dir.path(), {"-FF", "--align", "64", "a.zip"});
    ASSERT_EQ(repaired.exitCode, 0) << repaired.err;
    ExpectAligned(dir / "a.zip", 64);
    ExpectEveryReaderPasses(dir / "a.zip");
}

// With --no-extra-fields an aligned stored entry carries the alignment
// field alone; every other entry carries none.
TEST(AlignedEntries, AlignmentFieldIsTheOnlyFieldWithoutExtraFields) {
    pztest::TempDir dir;
    WriteMixedTree(dir.path());
    ASSERT_EQ(RunPzip(dir.path(), {"--align", "16", "--no-extra-fields", "-r", "-n", ".png", "a.zip", "t"}).exitCode, 0);
    ExpectAligned(dir / "a.zip", 16);
    for (const clitest::EntryLayout &entry : clitest::ReadLayout(pztest::ReadFile(dir / "a.zip"))) {
        EXPECT_EQ(entry.centralExtra, "") << entry.name;
        for (uint16_t tag : clitest::ExtraTags(entry.localExtra)) EXPECT_EQ(tag, TAG_ALIGNMENT) << entry.name;
    }
    ExpectEveryReaderPasses(dir / "a.zip");
}

// The standard input cannot be read twice: its entry is padded ahead, so
// that data deflate leaves stored is aligned too. Its length unknown, its
// local header holds a zip64 field, which the padding counts.
TEST(AlignedEntries, StandardInputStoredAfterDeflateIsAligned) {
    struct Source {
        const char *command;
        uint16_t method;
    };
    for (Source input : {Source{"head -c 300 /dev/urandom", 0}, Source{"yes aligned | head -c 100000", 8}}) {
        const char *source = input.command;
        pztest::TempDir dir;
        std::string line = std::string(source) + " | env -u ZIPOPT " + pztest::ShellQuote(std::string(PZIP_BINARY_DIR) + "/pzip") +
                           " -q --align 16 " + pztest::ShellQuote(dir / "a.zip") + " -";
        auto run = pztest::RunCommand(line);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        auto layout = clitest::ReadLayout(pztest::ReadFile(dir / "a.zip"));
        ASSERT_EQ(layout.size(), 1u) << source;
        EXPECT_EQ(layout[0].method, input.method) << source;
        EXPECT_TRUE(HasTag(layout[0].localExtra, 0x0001)) << source;
        EXPECT_EQ(layout[0].dataOffset % 16, 0u) << source;
        ExpectEveryReaderPasses(dir / "a.zip");
    }
}

// A small EPUB 3 book: the mimetype first, then the container and the package.
void WriteBook(const std::string &root) {
    pztest::WriteFile(root + "/mimetype", "application/epub+zip");
    pztest::WriteFile(root + "/META-INF/container.xml",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
                      "  <rootfiles><rootfile full-path=\"OEBPS/content.opf\" "
                      "media-type=\"application/oebps-package+xml\"/></rootfiles>\n"
                      "</container>\n");
    pztest::WriteFile(root + "/OEBPS/content.opf",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"id\">\n"
                      "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
                      "    <dc:identifier id=\"id\">urn:uuid:3c1e9a52-5a8e-4c0b-9a52-0e4b1c2d3e4f</dc:identifier>\n"
                      "    <dc:title>A Small Book</dc:title>\n"
                      "    <dc:language>en</dc:language>\n"
                      "    <meta property=\"dcterms:modified\">2024-01-02T03:04:05Z</meta>\n"
                      "  </metadata>\n"
                      "  <manifest>\n"
                      "    <item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n"
                      "    <item id=\"c1\" href=\"chapter.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
                      "  </manifest>\n"
                      "  <spine><itemref idref=\"c1\"/></spine>\n"
                      "</package>\n");
    pztest::WriteFile(root + "/OEBPS/nav.xhtml",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE html>\n"
                      "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
                      "<head><title>Contents</title></head>\n"
                      "<body><nav epub:type=\"toc\"><ol><li><a href=\"chapter.xhtml\">One</a></li></ol></nav></body>\n"
                      "</html>\n");
    pztest::WriteFile(root + "/OEBPS/chapter.xhtml",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE html>\n"
                      "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
                      "<head><title>One</title></head>\n"
                      "<body><p>It begins.</p></body>\n"
                      "</html>\n");
}

// The documented recipe passes epubcheck: the mimetype stored, first, with
// no extra field, and kept so by the update that adds the rest. The same
// book with the time field on its mimetype fails (PKG-005), so the check
// sees the field.
TEST(EntriesWithoutExtraFields, EpubRecipePassesEpubcheck) {
    struct Case {
        bool noExtraFields;
        bool passes;
    };
    for (Case c : {Case{true, true}, Case{false, false}}) {
        pztest::TempDir dir;
        WriteBook(dir.path());
        std::vector<std::string> first = {"-0", "book.epub", "mimetype"};
        if (c.noExtraFields) first.insert(first.begin() + 1, "--no-extra-fields");
        ASSERT_EQ(RunPzip(dir.path(), first).exitCode, 0);
        std::string firstBytes = pztest::ReadFile(dir / "book.epub");
        auto made = RunPzip(dir.path(), {"-r", "-u", "book.epub", "META-INF", "OEBPS"});
        ASSERT_EQ(made.exitCode, 0) << made.err;

        auto layout = clitest::ReadLayout(pztest::ReadFile(dir / "book.epub"));
        ASSERT_GE(layout.size(), 5u);
        EXPECT_EQ(layout[0].name, "mimetype");
        EXPECT_EQ(layout[0].method, 0);
        EXPECT_EQ(layout[0].headerOffset, 0u);
        std::string book = pztest::ReadFile(dir / "book.epub");
        EXPECT_TRUE(book.compare(0, layout[0].dataOffset + 20, firstBytes, 0, layout[0].dataOffset + 20) == 0)
            << "the update changed the mimetype entry";
        if (c.noExtraFields) {
            EXPECT_EQ(layout[0].localExtra, "");
            EXPECT_EQ(layout[0].centralExtra, "");
        }
        // Debian's epubcheck command is the jar itself, which runs only
        // where the kernel hands jars to java: java is called directly.
        auto check = pztest::RunCommand("java -jar /usr/share/java/epubcheck.jar " +
                                        pztest::ShellQuote(dir / "book.epub") + " 2>&1");
        EXPECT_EQ(check.exitCode == 0, c.passes) << check.output;
        if (!c.passes) {
            EXPECT_NE(check.output.find("PKG-005"), std::string::npos) << check.output;
        }
        EXPECT_EQ(pztest::CheckWithUnzip(dir / "book.epub"), "");
    }
}

}  // namespace
