// The fields a new entry gets from the system it was made on: made by Unix
// with the mode, the UTF-8 flag, the extended timestamp, and none of these
// with -k.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/archive.h"
#include "platform/fault.h"
#include "platform/memory.h"

namespace {

// Checks which names NeedsUtf8Flag marks as UTF-8, one table row per test, and what
// DescribeNewEntry then writes into an entry. The fixture builds a fresh entry for each test; the
// test gives it old extra fields, sets runState.dosNames or arms an allocation failure, calls
// DescribeNewEntry and compares flags, attributes and both extra blocks. dosNames picks the DOS
// form over the Unix form, so it must be set before the call. The local and central blocks may
// share one buffer, which is why some tests compare pointers as well as bytes.
struct Utf8Case {
    const char *label;
    const char *name;
    bool flagged;
};

// Only valid UTF-8 with at least one byte above 0x7F gets the flag. F4 8F BF BF is U+10FFFF and
// passes, F4 90 80 80 would be U+110000 and fails; ED A0 80 would be the surrogate U+D800; C0 AF,
// E0 80 AF and F0 80 80 AF are longer spellings of the slash 2F. One bad byte spoils the whole
// name, as in C3 A9 FF.
const Utf8Case utf8Cases[] = {
    {"Ascii", "Makefile", false},
    {"Empty", "", false},
    {"TwoByteLetter", "caf\xC3\xA9.txt", true},
    {"ThreeByteLetters", "\xE6\x97\xA5\xE6\x9C\xAC/", true},
    {"FourByteSign", "\xF0\x9F\x98\x80", true},
    {"LargestCodePoint", "\xF4\x8F\xBF\xBF", true},
    {"Latin1Byte", "caf\xE9.txt", false},
    {"LoneContinuation", "a\x80", false},
    {"CutShortAtTheEnd", "caf\xC3", false},
    {"CutShortBeforeAscii", "\xE6\x97x", false},
    {"OverlongSlash", "\xC0\xAF", false},
    {"OverlongThreeBytes", "\xE0\x80\xAF", false},
    {"OverlongFourBytes", "\xF0\x80\x80\xAF", false},
    {"Surrogate", "\xED\xA0\x80", false},
    {"PastTheLastCodePoint", "\xF4\x90\x80\x80", false},
    {"ByteFF", "x\xFF", false},
    {"ValidThenInvalid", "\xC3\xA9\xFF", false},
};

class Utf8Flag : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Flag, OnlyForValidUtf8WithHighBytes) {
    EXPECT_EQ(NeedsUtf8Flag(GetParam().name), GetParam().flagged);
}

// The label becomes part of the test name, so labels must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Names, Utf8Flag, ::testing::ValuesIn(utf8Cases),
                         [](const ::testing::TestParamInfo<Utf8Case> &info) { return info.param.label; });

class EntryOrigin : public ::testing::Test {
protected:
    void SetUp() override {
        runState = RunState{};
        entry_ = NewZipEntry();
        entry_->storedName = CopyText("dir/caf\xC3\xA9");
        entry_->externalName = entry_->storedName;
        // Bit 3 is set beforehand to show that other flag bits survive: with the UTF-8 flag the
        // result is 0x0808, not 0x0800.
        entry_->flags = entry_->localFlags = 8;
    }
    void TearDown() override {
        ReleaseZipEntry(entry_);
        runState = RunState{};
    }
    std::string LocalExtra() const {
        return std::string(reinterpret_cast<const char *>(entry_->localExtra), entry_->localExtraLength);
    }
    std::string CentralExtra() const {
        return std::string(reinterpret_cast<const char *>(entry_->centralExtra), entry_->centralExtraLength);
    }
    // Extra fields the entry brought from an old archive.
    void GiveOldExtras() {
        // The loops call this on an entry that still has blocks from the round before; overwriting
        // the pointers alone would lose them.
        DropEntryExtras(entry_);
        entry_->localExtra = static_cast<uint8_t *>(AllocMemory(4));
        std::memcpy(entry_->localExtra, "\x75\x78\x00\x00", 4);
        entry_->localExtraLength = 4;
        // One buffer serves both blocks, as the reader leaves it when local and central extras are
        // equal.
        entry_->centralExtra = entry_->localExtra;
        entry_->centralExtraLength = 4;
    }
    ZipEntry *entry_;
};

TEST_F(EntryOrigin, NewEntriesSayUnixAndCarryModeAndUtcTime) {
    GiveOldExtras();
    uint32_t attributes = (0100755u << 16) | 0x20;
    ASSERT_EQ(DescribeNewEntry(entry_, attributes, 0x5F5E1000), 0);
    EXPECT_EQ(entry_->versionMadeBy, 0x0314);
    EXPECT_EQ(entry_->externalAttributes, attributes);
    EXPECT_EQ(entry_->flags, 0x0808);
    EXPECT_EQ(entry_->localFlags, 0x0808);
    // Id 0x5455, data length 5, flag byte 1 for a modification time, then 0x5F5E1000 lowest byte
    // first: 4 + 1 + 4 = 9 bytes.
    const std::string field("\x55\x54\x05\x00\x01\x00\x10\x5E\x5F", 9);
    EXPECT_EQ(LocalExtra(), field);
    EXPECT_EQ(CentralExtra(), field);
    // Equal bytes but separate buffers, although the old blocks shared one.
    EXPECT_NE(entry_->localExtra, entry_->centralExtra);
}

TEST_F(EntryOrigin, DosNamesKeepTheDosForm) {
    GiveOldExtras();
    runState.dosNames = 1;
    ASSERT_EQ(DescribeNewEntry(entry_, (0100444u << 16) | 0x21, 1000), 0);
    EXPECT_EQ(entry_->versionMadeBy, 20);
    // The upper half with the mode 0100444 is gone; the DOS bits 0x21, read-only and archive,
    // stay.
    EXPECT_EQ(entry_->externalAttributes, 0x21u);
    EXPECT_EQ(entry_->flags, 8);
    EXPECT_EQ(entry_->localFlags, 8);
    EXPECT_EQ(entry_->localExtraLength, 4) << "as the designed form leaves them";
}

// In the DOS form an entry that replaces an old one keeps the old fields,
// all but those that carry times: they were the old file's, and a reader
// would give them to the new one.
TEST_F(EntryOrigin, DosNamesDropOnlyTheOldTimeFields) {
    const std::string uid("\x75\x78\x03\x00\x01\x02\x03", 7);
    const std::string stamp("\x55\x54\x05\x00\x01\x10\x5E\x5F\x00", 9);
    const std::string ntfs("\x0A\x00\x04\x00\x00\x00\x00\x00", 8);
    // The literal is split because a hex escape takes as many hex digits as follow: unsplit, the
    // letters a to f would join the \x00.
    const std::string unix1("\x55\x58\x08\x00" "abcdefgh", 12);
    // The header claims 0x20 = 32 data bytes, but only one follows.
    const std::string runsPast("\x99\x99\x20\x00\x01", 5);
    struct Case {
        const char *label;
        std::string local, central, localAfter, centralAfter;
        bool shared;
    } cases[] = {
        {"OnlyATimeStampShared", stamp, stamp, "", "", true},
        {"TimesAroundAnotherField", stamp + uid + ntfs, stamp.substr(0, 9) + unix1 + uid, uid, uid, false},
        {"NoTimeField", uid, uid, uid, uid, true},
        {"FieldRunningPastTheBlockIsKept", stamp + runsPast, runsPast, runsPast, runsPast, false},
    };
    runState.dosNames = 1;
    // In the second case the local block shrinks from 9 + 7 + 8 = 24 bytes to the 7 of uid, and
    // the central one from 9 + 12 + 7 = 28 to the same 7.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        DropEntryExtras(entry_);
        entry_->localExtra = static_cast<uint8_t *>(AllocMemory(c.local.size()));
        std::memcpy(entry_->localExtra, c.local.data(), c.local.size());
        entry_->localExtraLength = static_cast<uint16_t>(c.local.size());
        if (c.shared) {
            entry_->centralExtra = entry_->localExtra;
        } else {
            entry_->centralExtra = static_cast<uint8_t *>(AllocMemory(c.central.size()));
            std::memcpy(entry_->centralExtra, c.central.data(), c.central.size());
        }
        entry_->centralExtraLength = static_cast<uint16_t>(c.central.size());
        ASSERT_EQ(DescribeNewEntry(entry_, 0x20, 1000), 0);
        EXPECT_EQ(LocalExtra(), c.localAfter);
        EXPECT_EQ(CentralExtra(), c.centralAfter);
        // A block that loses all its fields must end as a null pointer, not as an empty buffer.
        if (c.localAfter.empty()) {
            EXPECT_EQ(entry_->localExtra, nullptr);
        }
        if (c.centralAfter.empty()) {
            EXPECT_EQ(entry_->centralExtra, nullptr);
        }
    }
}

// Four bytes of seconds, which readers take as unsigned or, when signed,
// check against the DOS time: from 1970 to 2106 only.
TEST_F(EntryOrigin, TimeFieldOnlyForTimesItCanHold) {
    struct Case {
        int64_t time;
        const char *bytes;  // of the time, or null for no field
    } cases[] = {
        {0, "\x00\x00\x00\x00"},
        {0x7FFFFFFF, "\xFF\xFF\xFF\x7F"},
        {0x80000000LL, "\x00\x00\x00\x80"},
        {0xFFFFFFFFLL, "\xFF\xFF\xFF\xFF"},
        {0x100000000LL, nullptr},
        {-1, nullptr},
        {-315619200, nullptr},
    };
    // Cut to four bytes, 0x100000000 would become 0 and -1 would become 0xFFFFFFFF, both
    // believable times, so such values get no field at all. -315619200 is the start of 1960.
    for (const Case &c : cases) {
        GiveOldExtras();
        ASSERT_EQ(DescribeNewEntry(entry_, 0, c.time), 0) << c.time;
        if (!c.bytes) {
            EXPECT_EQ(entry_->localExtraLength, 0) << c.time << ": old fields go all the same";
            EXPECT_EQ(entry_->centralExtraLength, 0) << c.time;
            continue;
        }
        // Skips the id, the length and the flag byte, 2 + 2 + 1 = 5. The explicit length 4 is
        // needed because the bytes may be zeros.
        EXPECT_EQ(LocalExtra().substr(5), std::string(c.bytes, 4)) << c.time;
        EXPECT_EQ(CentralExtra(), LocalExtra()) << c.time;
    }
}

TEST_F(EntryOrigin, ShortMemoryLeavesNoFieldAndSaysSo) {
    for (int n = 1; n <= 2; ++n) {
        GiveOldExtras();
        // Armed only after GiveOldExtras, so its own allocation is not counted. Failing the first
        // or the second allocation must both leave no field, even when one block was already made.
        ArmFault(0, n);
        int16_t result = DescribeNewEntry(entry_, 0, 1000);
        DisarmFault();
        EXPECT_EQ(result, ERR_MEMORY) << n;
        EXPECT_EQ(entry_->localExtraLength, 0) << n;
        EXPECT_EQ(entry_->centralExtraLength, 0) << n;
    }
}

}  // namespace
