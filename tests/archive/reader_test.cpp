// Reading an existing archive in normal mode: archives of independent
// writers, every failure row shown by a small damaged fixture, the verbose
// checks, the bound on the entry count, and no crash, leak or silent partial
// read when any single operation or allocation fails.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "archive/archive.h"
#include "archive_fixtures.h"
#include "platform/fault.h"

using ziptest::FixtureEntry;

namespace {

// The count takes in ".", ".." and the descriptor opendir itself holds, so it is higher than the
// number of files the test has open. That surplus is the same in two calls, so compare two counts
// and don't read one as an absolute figure.
int CountOpenFiles() {
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    // Where /proc is missing, both calls of a before-and-after pair give -1, and the leak check
    // passes without having checked anything.
    if (!dir) return -1;
    while (readdir(dir)) ++count;
    closedir(dir);
    return count;
}

// Two entries whose fixed header fields are all equal.
std::vector<FixtureEntry> TwinEntries() {
    // Data, CRC, sizes and name length agree, so the two central headers have the same length and
    // differ in name and local offset. The rows below rely on this: headers can be swapped in
    // place, and a mismatch in one field is not hidden by an earlier one.
    std::vector<FixtureEntry> entries(2);
    entries[0].name = "a.txt";
    entries[0].data = "same data";
    entries[1].name = "b.txt";
    entries[1].data = "same data";
    return entries;
}

// Builds the undamaged archive that most rows start from. A row passes a Layout when it needs the
// positions of the records in order to patch them; without one, just the bytes come back.
std::string Twins(ziptest::Layout *layout = nullptr) {
    return ziptest::BuildZip(TwinEntries(), "", layout);
}

// Expected by three rows: a directory with one header too few, a file with no zip data, and an
// empty file.
const char *const MISSING_END =
    "missing end signature--probably not a zip file (did youremember to use binary mode when "
    "you transferred it?)";

// One row of the damage table. The archive is built by a function so that its bytes are made when
// the loop reaches the row. The text "@ARCHIVE@" in a warning stands for the path of the archive,
// which is not known until the test has its temporary directory.
struct DamageCase {
    const char *what;
    std::function<std::string()> make;
    int16_t code;
    std::vector<std::pair<std::string, std::string>> warnings;  // exactly these, in order
    uint32_t entries = 2;  // read when the code is 0
};

// The buffer needs three bytes, two digits and the terminating zero. The digits are lower case and
// padded, so 0x0A gives "0a", the form the expected warning about header bytes is compared with.
char Hex2(unsigned v, char *buffer) {
    std::snprintf(buffer, 3, "%02x", v & 0xFF);
    return buffer[0];
}

// The rows patch fields by their fixed offsets in the zip records: 30 bytes of local header, 46 of
// central header and 22 of end record, with numbers stored low byte first. Unless a row says
// otherwise, its damage leaves the rest of the archive consistent, so that the listed message
// comes from the check under test.
std::vector<DamageCase> DamageCases() {
    const uint32_t crc = ziptest::Crc32("same data");
    char local[3], central[3];
    // The CRC is stored low byte first, so its lowest byte is the one the first row flips. The
    // local header keeps the true value and the central one shows it XORed with 0x5A.
    Hex2(crc & 0xFF, local);
    Hex2((crc & 0xFF) ^ 0x5A, central);
    std::vector<DamageCase> cases;
    cases.push_back({"flipped byte in a central CRC",
                     [] {
                         ziptest::Layout l;
                         std::string z = Twins(&l);
                         // The CRC lies at 16 in the central header and at 14 in the local one.
                         // The warning says offset 10 because it counts from the version-needed
                         // field, where the shared fields begin: 16 - 6 in the central header and
                         // 14 - 4 in the local one.
                         z[l.central[0] + 16] ^= 0x5A;
                         return z;
                     },
                     ERR_STRUCTURE,
                     {{"local and central headers differ for ", "a.txt"},
                      {std::string(" offset 10--local = ") + local + ", central = " + central, ""}}});
    cases.push_back({"central headers in swapped order",
                     [] {
                         ziptest::Layout l;
                         std::string z = Twins(&l);
                         size_t size = l.central[1] - l.central[0];
                         std::string first = z.substr(l.central[0], size);
                         std::string second = z.substr(l.central[1], size);
                         // Both headers have the same size, so neither replacement moves a byte
                         // and the end record stays right. The two headers were copied out first,
                         // since the first replacement overwrites one of them. The expected
                         // message is about the offset, not the name, so the offset check has to
                         // come before the name check.
                         z.replace(l.central[0], size, second);
                         z.replace(l.central[1], size, first);
                         return z;
                     },
                     ERR_STRUCTURE,
                     {{"local offset in central header incorrect for ", "a.txt"}}});
    cases.push_back({"central name differs",
                     [] {
                         ziptest::Layout l;
                         std::string z = Twins(&l);
                         // The name follows the 46 fixed bytes, so this turns "b.txt" into "c.txt"
                         // in the directory alone. The warning quotes the local name.
                         z[l.central[1] + 46] = 'c';
                         return z;
                     },
                     ERR_STRUCTURE,
                     {{"names in local and central differ for ", "b.txt"}}});
    // With no name to quote, the warning gives the entry's number, counted from 1.
    cases.push_back({"zero-length name",
                     [] {
                         auto e = TwinEntries();
                         e[1].name = "";
                         return ziptest::BuildZip(e);
                     },
                     ERR_STRUCTURE,
                     {{"zero-length name for entry #", "2"}}});
    cases.push_back({"bit 3 with a known size but no descriptor",
                     [] {
                         ziptest::Layout l;
                         std::string z = Twins(&l);
                         // Bit 3 announces a data descriptor. It is set in both headers so that
                         // they still agree, and the size of 9 stays in place, so the descriptor
                         // is expected right behind the data, where the next local header stands
                         // instead.
                         z[l.local[0] + 6] |= 8;
                         z[l.central[0] + 8] |= 8;
                         return z;
                     },
                     ERR_STRUCTURE,
                     {{"extended local header not found for ", "a.txt"}}});
    cases.push_back({"bit 3 with size 0 and no descriptor anywhere",
                     [] {
                         ziptest::Layout l;
                         std::string z = Twins(&l);
                         z[l.local[1] + 6] |= 8;
                         // Clears the CRC and both sizes, 4 bytes each from offset 14, without
                         // changing the length. With bit 3 set and no size, the end of the data
                         // has to be searched for, and after the last entry there is no descriptor
                         // to find. The central header can stay as it was because the read fails
                         // before the two are compared.
                         z.replace(l.local[1] + 14, 12, std::string(12, '\0'));
                         return z;
                     },
                     ERR_STRUCTURE,
                     {{"bad extended local header for ", "b.txt"}}});
    cases.push_back({"searched descriptor disagrees with its position",
                     [] {
                         auto e = TwinEntries();
                         e[0].descriptor = e[0].zeroLocalSizes = true;
                         ziptest::Layout l;
                         std::string z = ziptest::BuildZip(e, "", &l);
                         // A descriptor with its signature takes 16 bytes and ends where the next
                         // local header begins. Its compressed size is at offset 8. The stored
                         // data is 9 bytes long, so a value of 8 contradicts the distance the
                         // search has covered.
                         size_t descriptor = l.local[1] - 16;
                         ziptest::PutU32(z, descriptor + 8, 8);  // one byte short
                         return z;
                     },
                     ERR_STRUCTURE,
                     {{"bad extended local header for ", "a.txt"}}});
    cases.push_back({"more central headers than entries",
                     [] {
                         ziptest::Layout l;
                         std::string z = Twins(&l);
                         // Puts a copy of the second central header in front of the end record,
                         // whose count still says 2. After two matches no entry is left for the
                         // third header.
                         z.insert(l.end, z.substr(l.central[1], l.end - l.central[1]));
                         return z;
                     },
                     ERR_STRUCTURE,
                     {{"extraneous central header signature", ""}}});
    cases.push_back({"fewer central headers than entries",
                     [] {
                         ziptest::Layout l;
                         std::string z = Twins(&l);
                         // The end record now follows the first central header directly, at the
                         // place where the header of "b.txt" is due.
                         z.erase(l.central[1], l.end - l.central[1]);
                         return z;
                     },
                     ERR_STRUCTURE,
                     {{MISSING_END, ""}}});
    // The letters of the signature are present but separated, so no record can be found in this
    // text.
    cases.push_back({"no zip data at all", [] { return std::string("just some text, no P-K"); },
                     ERR_STRUCTURE, {{MISSING_END, ""}}});
    cases.push_back({"empty file", [] { return std::string(); }, ERR_STRUCTURE, {{MISSING_END, ""}}});
    cases.push_back({"entry count wrong in both fields",
                     [] {
                         ziptest::Layout l;
                         std::string z = Twins(&l);
                         // Offset 8 holds the count for this disk and offset 10 the total. Both
                         // get the same wrong value, so they agree with each other and the
                         // multiple disk warning stays away; what fails is the comparison with the
                         // two entries read.
                         ziptest::PutU16(z, l.end + 8, 3);
                         ziptest::PutU16(z, l.end + 10, 3);
                         return z;
                     },
                     ERR_STRUCTURE,
                     {{"count in end of central directory incorrect", ""}}});
    // Together with the next row this shows which count matters. A wrong total, 7 against 2, gives
    // a warning and the archive is still read.
    cases.push_back({"total count differs, count on this disk right",
                     [] {
                         ziptest::Layout l;
                         std::string z = Twins(&l);
                         ziptest::PutU16(z, l.end + 10, 7);
                         return z;
                     },
                     0,
                     {{"multiple disk information ignored", ""}}});
    // The count for this disk is the one held against the entries read. The disagreement between
    // the two fields is reported first, then the wrong count ends the read.
    cases.push_back({"count on this disk wrong, total right",
                     [] {
                         ziptest::Layout l;
                         std::string z = Twins(&l);
                         ziptest::PutU16(z, l.end + 8, 7);
                         return z;
                     },
                     ERR_STRUCTURE,
                     {{"multiple disk information ignored", ""},
                      {"count in end of central directory incorrect", ""}}});
    cases.push_back({"disk number set",
                     [] {
                         ziptest::Layout l;
                         std::string z = Twins(&l);
                         ziptest::PutU16(z, l.end + 4, 1);
                         return z;
                     },
                     0,
                     {{"multiple disk information ignored", ""}}});
    // The size at offset 12 is off by one and merely gives a warning, while the same error in the
    // start offset, in the next row, is fatal.
    cases.push_back({"directory size wrong",
                     [] {
                         ziptest::Layout l;
                         std::string z = Twins(&l);
                         ziptest::PutU32(z, l.end + 12, ziptest::GetU32(z, l.end + 12) + 1);
                         return z;
                     },
                     0,
                     {{"central directory size is incorrect (made by stzip?)", ""}}});
    cases.push_back({"directory offset wrong",
                     [] {
                         ziptest::Layout l;
                         std::string z = Twins(&l);
                         ziptest::PutU32(z, l.end + 16, ziptest::GetU32(z, l.end + 16) + 1);
                         return z;
                     },
                     ERR_STRUCTURE,
                     {{"central directory start is incorrect", ""}}});
    // The stub holds the signature of a central header. Its length of 15 is 14 characters plus the
    // zero byte that ends the literal, and the warning has to give the same number.
    cases.push_back({"self-extractor counting from the file start",
                     [] {
                         // Signature-like bytes that do not end the search.
                         return ziptest::BuildZip(TwinEntries(), "", nullptr,
                                                  std::string("MZ PK\x01\x02 P stub", 15));
                     },
                     0,
                     {{"@ARCHIVE@", " has a preamble of 15 bytes"}}});
    // A stub put in front of an archive without moving its offsets: they
    // count from the first record, and every one of them must.
    cases.push_back({"self-extractor counting from the zip data",
                     [] { return ziptest::BuildZip(TwinEntries(), "", nullptr, "MZstub", true); },
                     0,
                     {{"@ARCHIVE@", " has a preamble of 6 bytes"}}});
    // Without entries the first record is the end record, so the preamble has to be measured from
    // the end record alone. The last field overrides the default of 2 entries.
    cases.push_back({"empty self-extractor counting from the zip data",
                     [] { return ziptest::BuildZip({}, "", nullptr, "MZstub", true); },
                     0,
                     {{"@ARCHIVE@", " has a preamble of 6 bytes"}},
                     0});
    // A stub that holds the local header's signature itself (code that
    // compares with it): the first entry is where the end record puts it.
    for (bool fromData : {false, true}) {
        // The function is called after the loop has ended, so it has to capture fromData by value.
        // The stub's length is passed explicitly because the literal has a zero byte in its
        // middle.
        cases.push_back({fromData ? "stub holding a signature, offsets from the zip data"
                                  : "stub holding a signature, offsets from the file start",
                         [fromData] {
                             return ziptest::BuildZip(TwinEntries(), "", nullptr,
                                                      std::string("MZ PK\x03\x04\x14\x00 stub", 15), fromData);
                         },
                         0,
                         {{"@ARCHIVE@", " has a preamble of 15 bytes"}}});
    }
    cases.push_back({"self-extractor with offsets of both kinds",
                     [] {
                         ziptest::Layout l;
                         std::string z = ziptest::BuildZip(TwinEntries(), "", &l, "MZstub", true);
                         // Offset 42 is the local header position. The other offsets count from
                         // the zip data, 6 less than the position in the file; this one gets the
                         // position in the file. The first entry still fits, so the warning names
                         // the second.
                         ziptest::PutU32(z, l.central[1] + 42, static_cast<uint32_t>(l.local[1]));
                         return z;
                     },
                     ERR_STRUCTURE,
                     {{"local offset in central header incorrect for ", "b.txt"}}});
    cases.push_back({"self-extractor whose directory offset counts from the file start",
                     [] {
                         ziptest::Layout l;
                         std::string z = ziptest::BuildZip(TwinEntries(), "", &l, "MZstub", true);
                         // The reverse of the row before: both entries count from the zip data,
                         // and the directory start in the end record counts from the file start, 6
                         // too many.
                         ziptest::PutU32(z, l.end + 16, static_cast<uint32_t>(l.central[0]));
                         return z;
                     },
                     ERR_STRUCTURE,
                     {{"central directory start is incorrect", ""}}});
    // Data after the end record may be a second archive joined to this one:
    // refused, not dropped by the next rewrite. Zeros are no data.
    cases.push_back({"data after the end record", [] { return Twins() + "junk"; }, ERR_STRUCTURE,
                     {{"data after the end of the zip file: ", "@ARCHIVE@"}}});
    cases.push_back({"second archive joined behind", [] { return Twins() + Twins(); }, ERR_STRUCTURE,
                     {{"data after the end of the zip file: ", "@ARCHIVE@"}}});
    // Zeros behind the end record are tolerated with a warning, however the archive came by them.
    // The 5000 bytes also show that it isn't a matter of a few bytes of padding.
    cases.push_back({"zeros after the end record", [] { return Twins() + std::string(5000, '\0'); }, 0,
                     {{"garbage at end of zip file ignored", ""}}});
    // One nonzero byte after a run of zeros is enough for a refusal, so the check can't stop at
    // the first bytes behind the end record.
    cases.push_back({"zeros, then data", [] { return Twins() + std::string(100, '\0') + "x"; }, ERR_STRUCTURE,
                     {{"data after the end of the zip file: ", "@ARCHIVE@"}}});
    cases.push_back({"cut inside the central directory",
                     [] {
                         ziptest::Layout l;
                         // Keeps 20 of the 46 fixed bytes of the second central header. The empty
                         // warning list means that no message may come, not that messages are
                         // ignored.
                         return Twins(&l).substr(0, l.central[1] + 20);
                     },
                     ERR_UNEXPECTED_EOF,
                     {}});
    cases.push_back({"cut inside entry data",
                     [] {
                         ziptest::Layout l;
                         // The file ends 33 bytes into the second entry: the 30 fixed bytes and
                         // three bytes of the name.
                         return Twins(&l).substr(0, l.local[1] + 33);
                     },
                     ERR_UNEXPECTED_EOF,
                     {}});
    // The size lies far beyond the end of the file, so the read has to end with the unexpected end
    // and must not take the number as it stands.
    cases.push_back({"local size claims nearly 4 GiB",
                     [] {
                         ziptest::Layout l;
                         std::string z = Twins(&l);
                         ziptest::PutU32(z, l.local[1] + 18, 0xFFFFFFF0u);
                         return z;
                     },
                     ERR_UNEXPECTED_EOF,
                     {}});
    cases.push_back({"local size that would wrap the offsets past 4 GiB",
                     [] {
                         // The claimed size runs far past the end, but added
                         // to the header length in 32 bits it would point back
                         // into the entry's own extra field, where a made-up
                         // descriptor, central header and end record agree.
                         std::string extra(4, 'x');
                         extra += "PK\x07\x08";
                         extra += std::string(12, '\0');  // CRC and sizes 0
                         std::string central = "PK\x01\x02";
                         // The length is given because the literal holds zero bytes and would
                         // otherwise stop at the first of them. Flags and version needed match
                         // those written into the local header below.
                         central += std::string("\x14\x00\x0a\x00\x08\x00", 6);
                         central += std::string(36, '\0');
                         central += "a.txt";
                         ziptest::PutU16(central, 28, 5);
                         extra += central;
                         std::string end = "PK\x05\x06" + std::string(18, '\0');
                         ziptest::PutU16(end, 8, 1);
                         ziptest::PutU16(end, 10, 1);
                         ziptest::PutU32(end, 12, static_cast<uint32_t>(central.size()));
                         // The made-up directory starts at 55: 30 bytes of header, 5 of name, 4 of
                         // padding and 16 of descriptor.
                         ziptest::PutU32(end, 16, 30 + 5 + 4 + 16);
                         extra += end;
                         std::string z = "PK\x03\x04" + std::string(26, '\0');
                         ziptest::PutU16(z, 4, 10);
                         ziptest::PutU16(z, 6, 8);
                         const uint32_t header = 30 + 5 + static_cast<uint32_t>(extra.size());
                         // The extra field has 93 bytes (4 + 16 + 51 + 22), so header is 128 and
                         // the size becomes 39 - 128, which is 0xFFFFFFA7 in 32 bits. Added to 128
                         // in 32 bits it gives 39, the place of the made-up descriptor. Computed
                         // in a wider type the sum lies past 4 GiB and the read ends at the end of
                         // the file.
                         ziptest::PutU32(z, 18, 0u - header + 30 + 5 + 4);
                         ziptest::PutU16(z, 26, 5);
                         ziptest::PutU16(z, 28, static_cast<uint16_t>(extra.size()));
                         return z + "a.txt" + extra;
                     },
                     ERR_UNEXPECTED_EOF,
                     {}});
    cases.push_back({"flags differ only in bits 13 to 15",
                     [] {
                         ziptest::Layout l;
                         std::string z = Twins(&l);
                         // Byte 7 is the high byte of the flags, so 0x20 there is bit 13. In
                         // normal mode the difference is accepted without a word; the verbose test
                         // below sees it reported.
                         z[l.local[0] + 7] |= 0x20;
                         return z;
                     },
                     0,
                     {}});
    return cases;
}

}  // namespace

// Rows share one file name, each writing its archive over the last. The return code and the open
// files are checked even where warnings do not reach the handler. runState is looked at before
// ReleaseReader ends the round.
TEST(ReadArchiveDamage, EveryFailureRowGivesItsMessageAndCode) {
    pztest::TempDir dir;
    for (const DamageCase &c : DamageCases()) {
        SCOPED_TRACE(c.what);
        std::string path = dir / "damaged.zip";
        pztest::WriteFile(path, c.make());
        int files = CountOpenFiles();
        auto outcome = ziptest::ReadArchiveFile(path);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(CountOpenFiles(), files) << "the archive is closed on every path";
        if (ziptest::WarningsAreLive()) {
            std::vector<std::string> wanted;
            // Puts the real path in place of "@ARCHIVE@" in either part of a warning. The whole
            // lists are compared, so an extra, missing or reordered message fails the row.
            for (const auto &w : c.warnings)
                wanted.push_back(ziptest::WarningText(w.first == "@ARCHIVE@" ? path : w.first,
                                                      w.second == "@ARCHIVE@" ? path : w.second));
            EXPECT_EQ(outcome.messages, wanted);
        }
        if (c.code == 0) {
            EXPECT_EQ(runState.entryCount, c.entries);
        }
        ziptest::ReleaseReader();
    }
}

// Code 0 has two meanings here: an archive was read, or there is none yet. The empty list and the
// count of 0 tell the second from the first.
TEST(ReadArchiveStart, MissingOrUnnamedArchiveIsNewButAnUnreadableOneIsAnError) {
    pztest::TempDir dir;
    for (const char *name : {"", "-"}) {
        auto outcome = ziptest::ReadArchiveFile(name);
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(runState.entryList, nullptr);
    }
    EXPECT_EQ(ziptest::ReadArchiveFile(dir / "absent.zip").code, 0);
    EXPECT_EQ(runState.entryCount, 0);
    // An archive that exists must never be taken for a new one: the run
    // would replace it.
    pztest::WriteFile(dir / "locked.zip", Twins());
    // The fault is armed after the file has been written, so that the first operation counted is
    // the reader's. An open that fails on an existing file must give ERR_READ and not the 0 of an
    // absent one.
    ArmFault(1, 0);  // the open
    EXPECT_EQ(ziptest::ReadArchiveFile(dir / "locked.zip").code, ERR_READ);
    DisarmFault();
    ziptest::ReleaseReader();
}

// The entries are stored as b, A, c, so the list in archive order and the sorted array differ and
// a mix-up of the two would show. The three bytes in front check that offsets are positions in the
// file.
TEST(ReadArchiveEntries, FieldsSortingAndSharedExtra) {
    pztest::TempDir dir;
    std::vector<FixtureEntry> entries(3);
    entries[0].name = "b.txt";
    entries[0].data = "bee";
    entries[1].name = "A.txt";
    entries[1].data = "ay";
    entries[1].method = 8;
    entries[1].madeBy = 0x0314;  // Unix
    entries[1].externalAttributes = 0x81A40000;
    // Four bytes of block header and two of data; the length is explicit because the size field
    // holds a zero byte. Local and central copies are equal, which is what lets the reader share
    // one buffer for them.
    entries[1].localExtra = entries[1].centralExtra = std::string("zz\x02\x00xy", 6);
    entries[2].name = "c/";
    std::string path = dir / "sorted.zip";
    ziptest::Layout layout;
    pztest::WriteFile(path, ziptest::BuildZip(entries, "", &layout, "pre"));
    // The last argument turns the verbose checks on; the warning about extra data at the end of
    // the test depends on it.
    auto outcome = ziptest::ReadArchiveFile(path, 0, 1);
    ASSERT_EQ(outcome.code, 0);
    EXPECT_EQ(runState.preambleLength, 3u);
    EXPECT_EQ(runState.centralStart, layout.central[0]);
    ASSERT_NE(runState.sortedEntries, nullptr);
    EXPECT_STREQ(runState.sortedEntries[0]->storedName, "A.txt");
    EXPECT_STREQ(runState.sortedEntries[1]->storedName, "b.txt");
    EXPECT_STREQ(runState.sortedEntries[2]->storedName, "c/");
    // The list keeps the order of the archive, so the second node is "A.txt", although it comes
    // first in the sorted array.
    ZipEntry *a = runState.entryList->next;
    EXPECT_EQ(a->localOffset, layout.local[1]);
    EXPECT_EQ(a->method, 8);
    EXPECT_EQ(a->crc32, ziptest::Crc32("ay"));
    EXPECT_EQ(a->uncompressedSize, 2u);
    EXPECT_EQ(a->externalAttributes, 0x81A40000u);
    EXPECT_EQ(a->dosCompatible, 0);
    EXPECT_EQ(runState.entryList->dosCompatible, 1);
    // Compares the pointers, not the bytes. Code that frees or replaces one of the two fields has
    // to allow for the other pointing to the same memory.
    EXPECT_EQ(a->centralExtra, a->localExtra);  // one shared buffer
    EXPECT_STREQ(a->externalName, "A.txt");
    // The text is the same but the buffers are separate, so one name can be changed or freed
    // without touching the other.
    EXPECT_NE(a->externalName, a->storedName);
    EXPECT_WARNING(outcome, "has 6 bytes of extra data: ", "A.txt");
    ziptest::ReleaseReader();
}

// The first entry breaks as many checks as it can and the second takes those that exclude them:
// equal extra fields are reported by their length, unequal ones by the mismatch. The archive stays
// readable, so the read returns 0 in both modes.
TEST(ReadArchiveVerbose, EachCheckReportsItsValues) {
    pztest::TempDir dir;
    std::vector<FixtureEntry> entries(2);
    entries[0].name = "odd";
    // The high byte is the system, 0x0A = 10, and the low byte the version times ten, 0x1E = 30,
    // reported as 3.0.
    entries[0].madeBy = 0x0A1E;  // 3.0 on system 10
    entries[0].externalAttributes = 0x12345678;
    entries[0].localExtra = entries[0].centralExtra = std::string("zz\x01\x00q", 5);
    entries[1].name = "bits";
    entries[1].flags = 0x0010;
    entries[1].localExtra = std::string("zz\x00\x00", 4);
    entries[1].centralExtra = std::string("yy\x01\x00z", 5);
    ziptest::Layout l;
    std::string z = ziptest::BuildZip(entries, "", &l);
    // Version and method are patched in both headers, at the local and the central position,
    // because a difference between them would be an error and not a remark.
    for (size_t at : {l.local[0] + 4, l.central[0] + 6}) ziptest::PutU16(z, at, 45);  // needs 4.5
    for (size_t at : {l.local[0] + 8, l.central[0] + 10}) ziptest::PutU16(z, at, 12);  // method
    z[l.local[0] + 7] |= 0x20;                          // local flags 0x2000
    ziptest::PutU16(z, l.central[0] + 34, 1);           // starts on disk 1
    ziptest::PutU16(z, l.central[0] + 36, 0x0003);      // internal attributes
    std::string path = dir / "verbose.zip";
    pztest::WriteFile(path, z);

    // The same file is read without verbose checks first, to show that they add messages and do
    // not change the result.
    auto quiet = ziptest::ReadArchiveFile(path, 0, 0);
    EXPECT_EQ(quiet.code, 0);
    EXPECT_NO_WARNINGS(quiet);
    auto outcome = ziptest::ReadArchiveFile(path, 0, 1);
    EXPECT_EQ(outcome.code, 0);
    if (ziptest::WarningsAreLive()) {
        // The order is part of the expectation: the remarks on the first entry in the order of the
        // checks, then those on the second.
        std::vector<std::string> wanted = {
            ziptest::WarningText("made by version 3.0 on system type 10: ", "odd"),
            ziptest::WarningText("needs unzip 4.5 on system type 0: ", "odd"),
            ziptest::WarningText("local flags = 0x2000, central = 0x0000: ", "odd"),
            ziptest::WarningText("unknown compression method 12: ", "odd"),
            ziptest::WarningText("starts on disk 1: ", "odd"),
            ziptest::WarningText("unknown internal attributes = 0x0003: ", "odd"),
            ziptest::WarningText("unknown external attributes = 0x12345678: ", "odd"),
            ziptest::WarningText("has 5 bytes of extra data: ", "odd"),
            ziptest::WarningText("undefined bits used in flags = 0x0010: ", "bits"),
            ziptest::WarningText("local extra (4 bytes) != central extra (5 bytes): ", "bits"),
        };
        EXPECT_EQ(outcome.messages, wanted);
    }
    ziptest::ReleaseReader();
}

TEST(ReadArchiveBounds, ReadsCountsPastSixteenBits) {
    pztest::TempDir dir;
    std::vector<FixtureEntry> entries(65535);
    // The names run from "65535" down to "1", against the sorted order. They sort as text, so "1"
    // is first and "9999" last, after "65535" and after "9998".
    for (size_t i = 0; i < entries.size(); ++i) entries[i].name = std::to_string(65535 - i);
    pztest::WriteFile(dir / "full.zip", ziptest::BuildZip(entries));
    auto outcome = ziptest::ReadArchiveFile(dir / "full.zip");
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(runState.entryCount, 65535u);
    ASSERT_NE(runState.sortedEntries, nullptr);
    EXPECT_STREQ(runState.sortedEntries[0]->storedName, "1");
    EXPECT_STREQ(runState.sortedEntries[65534]->storedName, "9999");
    ziptest::ReleaseReader();

    // One more, with the count of the end record wrapped to 0 as writers
    // without zip64 records leave it: every mode reads all of them.
    entries.emplace_back();
    // This is entry 65536, and 65536 modulo 65536 is the 0 left in the 16-bit count. A reader that
    // trusted the count would take the archive for an empty one.
    entries.back().name = "one more";
    pztest::WriteFile(dir / "over.zip", ziptest::BuildZip(entries));
    for (int16_t fix : {0, 1, 2}) {
        outcome = ziptest::ReadArchiveFile(dir / "over.zip", fix);
        EXPECT_EQ(outcome.code, 0) << "fix level " << fix;
        EXPECT_EQ(runState.entryCount, 65536u) << "fix level " << fix;
        ziptest::ReleaseReader();
    }
}

// Makes archives with several other programs and compares what the reader finds with what Python
// lists for the same file. The data is partly random, so no expected CRC or size is written down
// here. python3, 7z and bsdtar have to be installed: a command that fails ends the test instead of
// skipping it.
TEST(ReadArchiveForeign, ArchivesOfIndependentWritersReadAsTheyWrote) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "src/hello.txt", "hello, world\n");
    pztest::WriteFile(dir / "src/sub/random.bin", pztest::RandomBytes(20000, 3));
    pztest::WriteFile(dir / "src/sub/text.txt", std::string(5000, 'x') + "tail");
    const std::string maker =
        "import sys, zipfile, os\n"
        "mode = sys.argv[1]\n"
        "out = sys.stdout.buffer if mode == 'streamed' else sys.argv[2]\n"
        "method = zipfile.ZIP_STORED if mode == 'stored' else zipfile.ZIP_DEFLATED\n"
        "with zipfile.ZipFile(out, 'w', method) as z:\n"
        "    z.writestr('hello.txt', 'hello, world\\n')\n"
        "    i = zipfile.ZipInfo('sub/random.bin', (2001, 2, 3, 4, 5, 6))\n"
        "    i.compress_type = method\n"
        "    i.comment = b'an entry comment'\n"
        "    z.writestr(i, os.urandom(3000))\n"
        "    z.writestr('sub/', '')\n"
        "    z.comment = b'the archive comment'\n";
    struct Maker {
        const char *name;
        std::string command;
    };
    auto python = [&](const std::string &mode, const std::string &path) {
        std::string line = "python3 -c " + pztest::ShellQuote(maker) + " " + mode + " " +
                           pztest::ShellQuote(path);
        // The pipe gives Python an output it can't seek in, so it can't go back to fill in the
        // sizes and has to write data descriptors. A plain redirection to a file would lose this
        // case.
        return mode == "streamed" ? line + " | cat > " + pztest::ShellQuote(path) : line;
    };
    const Maker makers[] = {
        {"python-stored.zip", python("stored", dir / "python-stored.zip")},
        {"python-deflated.zip", python("deflated", dir / "python-deflated.zip")},
        {"python-streamed.zip", python("streamed", dir / "python-streamed.zip")},
        {"7z.zip", "cd " + pztest::ShellQuote(dir / "src") + " && 7z a -tzip -bd " +
                       pztest::ShellQuote(dir / "7z.zip") + " . >/dev/null"},
        {"bsdtar.zip", "bsdtar --format zip -cf " + pztest::ShellQuote(dir / "bsdtar.zip") +
                           " -C " + pztest::ShellQuote(dir / "src") + " ."},
    };
    // What Python sees: name, CRC, sizes and comment of each entry.
    const std::string lister =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "for i in z.infolist():\n"
        "    print(i.filename, i.CRC, i.compress_size, i.file_size, i.comment.decode(), i.flag_bits)\n"
        "print('comment', z.comment.decode())\n";
    for (const Maker &m : makers) {
        SCOPED_TRACE(m.name);
        std::string path = dir / m.name;
        auto made = pztest::RunCommand(m.command);
        ASSERT_EQ(made.exitCode, 0) << made.output;
        auto listing = pztest::RunCommand("python3 -c " + pztest::ShellQuote(lister) + " " +
                                          pztest::ShellQuote(path));
        ASSERT_EQ(listing.exitCode, 0) << listing.output;

        auto outcome = ziptest::ReadArchiveFile(path);
        ASSERT_EQ(outcome.code, 0);
        std::string ours;
        // Builds the text that the lister's print calls produce: fields separated by one space,
        // numbers in decimal. An empty comment leaves two spaces in a row on both sides, so the
        // separators must stay as they are.
        for (ZipEntry *e = runState.entryList; e; e = e->next)
            ours += std::string(e->storedName) + " " + std::to_string(e->crc32) + " " +
                    std::to_string(e->compressedSize) + " " + std::to_string(e->uncompressedSize) +
                    " " + std::string(reinterpret_cast<char *>(e->entryComment), e->commentLength) +
                    " " + std::to_string(e->flags) + "\n";
        // The comment may be a null pointer when the archive has none, and std::string must not be
        // built from null, hence the empty literal.
        ours += "comment " + std::string(runState.archiveComment ? runState.archiveComment : "",
                                         runState.archiveCommentLength) + "\n";
        EXPECT_EQ(ours, listing.output);
        // Confirms that the streamed archive really has bit 3 set; without it the case would pass
        // without testing descriptors.
        if (std::string(m.name) == "python-streamed.zip") {
            EXPECT_TRUE(runState.entryList->localFlags & 8) << "streamed entries carry descriptors";
        }

        // Carried over entry by entry, the archive stays readable everywhere.
        std::string copy = dir / (std::string("copy-") + m.name);
        // Reads the archive and writes it out again through the program's own code. The two checks
        // below give an empty string when the other tools find nothing to complain about.
        EXPECT_EQ(ziptest::RebuildArchive(path, copy), 0);
        EXPECT_EQ(pztest::CheckWithPython(copy), "");
        EXPECT_EQ(pztest::CheckWithUnzip(copy), "");
        // True when the name begins with "python". Those copies must equal their source byte for
        // byte; for the other writers it is enough that the copy is readable.
        if (std::string(m.name).rfind("python", 0) == 0) {
            EXPECT_EQ(pztest::ReadFile(copy), pztest::ReadFile(path)) << "byte for byte";
        }
        ziptest::ReleaseReader();
    }
}

// A first run with no fault armed counts the operations and allocations of a full read; then the
// read is repeated with a different one failing in each round. Code added to the reader is covered
// without a change here, as long as its operations and allocations are counted.
TEST(ReadArchiveFaults, AnyFailingOperationOrAllocationIsReportedNeverHalfRead) {
    pztest::TempDir dir;
    std::vector<FixtureEntry> entries = TwinEntries();
    // The entries are chosen to take the reader through more steps that can fail: a descriptor to
    // search for, extra fields that differ and can't share a buffer, both kinds of comment, and a
    // preamble.
    entries[0].descriptor = entries[0].zeroLocalSizes = true;
    entries[1].localExtra = std::string("zz\x01\x00q", 5);
    entries[1].centralExtra = std::string("yy\x01\x00q", 5);
    entries[1].comment = "comment";
    std::string path = dir / "faults.zip";
    pztest::WriteFile(path, ziptest::BuildZip(entries, "archive comment", nullptr, "pre"));
    ziptest::ResetReader(path);
    ArmFault(0, 0);
    ASSERT_EQ(ReadArchive(), 0);
    // The counters are read right after ReadArchive, before the release and before another fault
    // is armed.
    int32_t operations = CountedOperations();
    int32_t allocations = CountedAllocations();
    ziptest::ReleaseReader();
    for (int32_t n = 1; n <= operations; ++n) {
        ziptest::ResetReader(path);
        // Armed after ResetReader, so that n counts the operations of ReadArchive and not those of
        // the preparation.
        ArmFault(n, 0);
        int16_t code = ReadArchive();
        DisarmFault();
        // A failed operation may leave the result intact, so 0 is accepted, but then both entries
        // must be there. A success with fewer entries is the silent partial read this test is
        // meant to catch.
        if (code == 0) {
            EXPECT_EQ(runState.entryCount, 2) << "operation " << n;
        } else {
            EXPECT_TRUE(code == ERR_READ || code == ERR_UNEXPECTED_EOF) << "operation " << n;
        }
        ziptest::ReleaseReader();
    }
    for (int32_t n = 1; n <= allocations; ++n) {
        ziptest::ResetReader(path);
        ArmFault(0, n);
        int16_t code = ReadArchive();
        DisarmFault();
        // No allocation may fail unnoticed: 0 is not accepted here, unlike above. The first one
        // may also be reported as ERR_READ.
        EXPECT_TRUE(code == ERR_MEMORY || (n == 1 && code == ERR_READ)) << "allocation " << n;
        ziptest::ReleaseReader();
    }
}

// The name checked as a regular file may be swapped for a FIFO before the
// reader opens it: the reader refuses it on the open handle, at once.
TEST(ReadArchiveStart, AFifoMetAtTheOpenIsRefusedWithoutWaiting) {
    pztest::TempDir dir;
    std::string fifo = dir / "swapped.zip";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // Opening a FIFO for reading normally blocks until a writer comes, and here none does. The
    // default action of SIGALRM ends the process, so a hang turns into a visible failure.
    alarm(60);  // a reader that waits for a writer ends the test program
    auto outcome = ziptest::ReadArchiveFile(fifo);
    // Cancels the alarm, which would otherwise go off during a later test.
    alarm(0);
    // The refusal has its own code: neither ERR_READ nor the 0 that would let the run treat the
    // name as a new archive.
    EXPECT_EQ(outcome.code, ERR_ARGUMENTS);
    EXPECT_EQ(runState.entryList, nullptr);
    ziptest::ReleaseReader();
}
