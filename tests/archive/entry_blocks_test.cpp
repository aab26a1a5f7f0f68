// The old entries as the reader holds them in the entry blocks: every field
// read into them exactly, across many blocks; the piece of central bytes
// given back when the extra fields are shared; and buffers a run gives such
// an entry in place of held ones released alone, while the held ones go with
// the blocks (the sanitizer build tells a wrong release or a leak).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "archive/archive.h"
#include "archive_fixtures.h"
#include "platform/memory.h"

using ziptest::FixtureEntry;

namespace {

std::string Bytes(const uint8_t *at, size_t length) {
    return at ? std::string(reinterpret_cast<const char *>(at), length) : std::string();
}

std::string Field(uint16_t tag, const std::string &data) {
    std::string field(4, '\0');
    field[0] = static_cast<char>(tag & 0xFF);
    field[1] = static_cast<char>(tag >> 8);
    field[2] = static_cast<char>(data.size() & 0xFF);
    field[3] = static_cast<char>(data.size() >> 8);
    return field + data;
}

// Extra fields shared or not, with and without a comment, and a name longer
// than the piece the central name is compared in.
std::vector<FixtureEntry> MixedEntries() {
    std::vector<FixtureEntry> entries(5);
    entries[0].name = "shared.txt";
    entries[0].data = "one";
    entries[0].localExtra = entries[0].centralExtra = Field(0x7A7A, "xy");
    entries[1].name = "shared-with-comment.txt";
    entries[1].data = "two";
    entries[1].localExtra = entries[1].centralExtra = Field(0x7A7A, "pq");
    entries[1].comment = "a comment that follows shared extra fields";
    entries[2].name = "apart.txt";
    entries[2].data = "three";
    entries[2].localExtra = Field(0x7A7A, "local bytes");
    entries[2].centralExtra = Field(0x7A7A, "central");
    entries[2].comment = "its own comment";
    entries[3].name = std::string(1500, 'n') + ".txt";
    entries[3].data = "four";
    entries[4].name = "plain.txt";
    entries[4].data = "five";
    entries[4].comment = "only a comment";
    return entries;
}

ZipEntry *EntryAt(size_t index) {
    ZipEntry *entry = runState.entryList;
    while (entry && index-- > 0) entry = entry->next;
    return entry;
}

TEST(HeldEntries, ReadHoldsEveryFieldExactlyAndSharesEqualExtraFields) {
    pztest::TempDir dir;
    std::vector<FixtureEntry> entries = MixedEntries();
    std::string path = dir / "mixed.zip";
    pztest::WriteFile(path, ziptest::BuildZip(entries));
    auto outcome = ziptest::ReadArchiveFile(path);
    ASSERT_EQ(outcome.code, 0);
    ASSERT_EQ(runState.entryCount, entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const FixtureEntry &f = entries[i];
        ZipEntry *e = EntryAt(i);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->storedName, f.name) << i;
        EXPECT_EQ(e->externalName, f.name) << i;
        EXPECT_NE(e->externalName, e->storedName) << i;
        EXPECT_EQ(Bytes(e->localExtra, e->localExtraLength), f.localExtra) << i;
        EXPECT_EQ(Bytes(e->centralExtra, e->centralExtraLength), f.centralExtra) << i;
        EXPECT_EQ(Bytes(e->entryComment, e->commentLength), f.comment) << i;
        if (!f.localExtra.empty()) {
            EXPECT_EQ(e->centralExtra == e->localExtra, f.localExtra == f.centralExtra) << i;
        }
        EXPECT_TRUE(HeldByEntry(e, e->storedName)) << i;
        if (e->commentLength != 0) {
            EXPECT_TRUE(HeldByEntry(e, e->entryComment)) << i;
        }
        // A piece given back holds only what is kept: the comment alone
        // when the extra fields are shared.
        uint32_t kept = e->commentLength + (e->centralExtra != e->localExtra ? e->centralExtraLength : 0);
        EXPECT_EQ(e->heldCentralLength, kept) << i;
    }
    EXPECT_NO_WARNINGS(outcome);
    ziptest::ReleaseReader();
}

TEST(HeldEntries, CentralNameThatDiffersPastTheFirstPieceIsStillFound) {
    pztest::TempDir dir;
    std::vector<FixtureEntry> entries = MixedEntries();
    ziptest::Layout layout;
    std::string zip = ziptest::BuildZip(entries, "", &layout);
    // The long name's central copy differs in its 1200th byte only.
    zip[layout.central[3] + 46 + 1200] = 'm';
    std::string path = dir / "names.zip";
    pztest::WriteFile(path, zip);
    auto outcome = ziptest::ReadArchiveFile(path);
    EXPECT_EQ(outcome.code, ERR_STRUCTURE);
    EXPECT_WARNING(outcome, "names in local and central differ for ", entries[3].name);
    ziptest::ReleaseReader();
}

TEST(HeldEntries, BuffersGivenInPlaceOfHeldOnesAreReleasedAlone) {
    pztest::TempDir dir;
    std::vector<FixtureEntry> entries = MixedEntries();
    std::string path = dir / "mixed.zip";
    pztest::WriteFile(path, ziptest::BuildZip(entries));
    ASSERT_EQ(ziptest::ReadArchiveFile(path).code, 0);

    // New extra fields of their own, as an entry that is compressed again
    // gets them; the held ones stay where they were.
    ZipEntry *apart = EntryAt(2);
    ASSERT_EQ(BuildNewEntryExtras(apart, 1700000000), 0);
    EXPECT_FALSE(HeldByEntry(apart, apart->localExtra));
    EXPECT_FALSE(HeldByEntry(apart, apart->centralExtra));
    // Extra fields dropped from a shared held block, and a new external
    // name, as a file found for the entry gives it.
    DropEntryExtras(EntryAt(0));
    ZipEntry *plain = EntryAt(4);
    ReleaseEntryBuffer(plain, plain->externalName);
    plain->externalName = CopyText("elsewhere/plain.txt");
    ASSERT_NE(plain->externalName, nullptr);
    EXPECT_FALSE(HeldByEntry(plain, plain->externalName));
    // One entry released alone, as a deleted one is.
    ZipEntry *shared = EntryAt(1);
    EntryAt(0)->next = shared->next;
    ReleaseZipEntry(shared);
    --runState.entryCount;

    EXPECT_STREQ(EntryAt(2)->storedName, entries[3].name.c_str());
    EXPECT_EQ(Bytes(EntryAt(3)->entryComment, EntryAt(3)->commentLength), entries[4].comment);
    ReleaseEntryList();
    EXPECT_EQ(runState.entryBlocks, nullptr);
    ziptest::ReleaseReader();
}

TEST(HeldEntries, ManyEntriesAcrossBlocksRebuildIntoAnArchiveReadersTake) {
    pztest::TempDir dir;
    // About 2 MB of records and names: several blocks, the later ones large.
    std::vector<FixtureEntry> entries(4000);
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].name = "dir/" + std::string(300 + i % 200, static_cast<char>('a' + i % 26)) + std::to_string(i);
        entries[i].data = "data " + std::to_string(i);
        if (i % 3 == 0) entries[i].localExtra = entries[i].centralExtra = Field(0x7A7A, std::to_string(i));
        if (i % 7 == 0) entries[i].comment = "comment " + std::to_string(i);
    }
    std::string path = dir / "many.zip";
    pztest::WriteFile(path, ziptest::BuildZip(entries));
    ASSERT_EQ(ziptest::ReadArchiveFile(path).code, 0);
    ASSERT_EQ(runState.entryCount, entries.size());
    size_t index = 0;
    for (ZipEntry *e = runState.entryList; e; e = e->next, ++index) {
        ASSERT_EQ(e->storedName, entries[index].name);
        ASSERT_EQ(Bytes(e->entryComment, e->commentLength), entries[index].comment);
    }
    ASSERT_NE(runState.entryBlocks, nullptr);
    std::string copy = dir / "copy.zip";
    EXPECT_EQ(ziptest::RebuildArchive(path, copy), 0);
    ziptest::ReleaseReader();
    EXPECT_EQ(pztest::CheckWithPython(copy), "");
    std::string lister = "import sys, zipfile\n"
                         "z = zipfile.ZipFile(sys.argv[1])\n"
                         "n = z.namelist()\n"
                         "assert len(n) == 4000 and n[3999].endswith('3999'), len(n)\n"
                         "assert z.getinfo(n[7]).comment == b'comment 7'\n";
    EXPECT_EQ(ziptest::RunPython(lister, {copy}), "");
}

}  // namespace

namespace {

// Blocks come zeroed, and a record taken from space never taken before is
// not zeroed again: space given back and taken anew must be. A record is
// taken over the given-back piece of the one before, whose bytes were all
// set, for pieces inside the block and past its end.
// The record's bytes but for the three fields NewHeldEntry sets.
bool ZeroButHeldFields(const ZipEntry *entry) {
    uint8_t bytes[sizeof(ZipEntry)];
    std::memcpy(bytes, entry, sizeof bytes);
    std::memset(bytes + offsetof(ZipEntry, heldRecord), 0, sizeof entry->heldRecord);
    std::memset(bytes + offsetof(ZipEntry, heldLength), 0, sizeof entry->heldLength);
    std::memset(bytes + offsetof(ZipEntry, heldBytes), 0, sizeof(void *));
    for (uint8_t byte : bytes)
        if (byte != 0) return false;
    return true;
}

TEST(HeldEntries, RecordTakenWhereAPieceWasGivenBackStartsZeroed) {
    for (uint32_t pieceLength : {8u, 200u, 5000u, 70000u}) {
        SCOPED_TRACE(pieceLength);
        ZipEntry *first = NewHeldEntry(16);
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(ZeroButHeldFields(first)) << "a fresh record";
        std::memset(first->heldBytes, 0xA5, first->heldLength);
        uint8_t *piece = HoldCentralBytes(first, pieceLength);
        ASSERT_NE(piece, nullptr);
        std::memset(piece, 0xFF, pieceLength);
        ShrinkCentralBytes(first, 0);
        ZipEntry *second = NewHeldEntry(pieceLength);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->heldRecord, 1);
        EXPECT_EQ(second->heldLength, pieceLength);
        EXPECT_TRUE(ZeroButHeldFields(second)) << "a record over given-back bytes";
        std::memset(second->heldBytes, 0x5A, second->heldLength);
        ReleaseZipEntry(second);
        ReleaseZipEntry(first);
    }
    ReleaseEntryBlocks();
}

}  // namespace
