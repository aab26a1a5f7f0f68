// The alignment field of stored entries: its length for every remainder,
// the positions where a header cannot hold it, an earlier field replaced
// rather than piled up, and a block shared with the central header left to
// it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/archive.h"
#include "platform/memory.h"
#include "run_state.h"

namespace {

struct AlignedEntry {
    ZipEntry entry{};
    char name[8] = "abc.bin";  // 30 + 7 bytes of header before any field
    AlignedEntry() {
        entry.storedName = name;
        entry.externalName = name;
        entry.nameLength = 7;
    }
    ~AlignedEntry() {
        if (entry.localExtraLength != 0 && entry.localExtra != entry.centralExtra) FreeMemory(entry.localExtra);
        if (entry.centralExtraLength != 0) FreeMemory(entry.centralExtra);
    }
    uint64_t DataOffset(uint64_t headerOffset) const { return headerOffset + LocalHeaderLength(&entry); }
};

class AlignLocalDataTest : public ::testing::Test {
protected:
    void SetUp() override { runState.settings.alignment = 0; }
    void TearDown() override { runState.settings.alignment = 0; }
};

uint16_t U16(const uint8_t *at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

TEST_F(AlignLocalDataTest, PadsToEveryRemainderWithTheShortestField) {
    for (uint32_t alignment : {2u, 4u, 16u, 4096u, 32768u}) {
        runState.settings.alignment = alignment;
        for (uint64_t headerOffset = 0; headerOffset < 40; ++headerOffset) {
            AlignedEntry a;
            bool aligned = false;
            ASSERT_EQ(AlignLocalData(&a.entry, headerOffset, &aligned), 0);
            ASSERT_TRUE(aligned) << alignment << " at " << headerOffset;
            EXPECT_EQ(a.DataOffset(headerOffset) % alignment, 0u) << alignment << " at " << headerOffset;
            if ((headerOffset + 37) % alignment == 0) {
                EXPECT_EQ(a.entry.localExtraLength, 0) << "an aligned header needs no field";
                continue;
            }
            ASSERT_GE(a.entry.localExtraLength, 6);
            EXPECT_LT(a.entry.localExtraLength, 6 + alignment) << "not the shortest field";
            EXPECT_EQ(U16(a.entry.localExtra), 0xD935);
            EXPECT_EQ(U16(a.entry.localExtra + 2) + 4u, a.entry.localExtraLength);
            EXPECT_EQ(U16(a.entry.localExtra + 4), alignment);
        }
    }
}

// At 65536 a remainder of 1 to 5 bytes would need a field of more than
// 65535 bytes: the entry is left as it was.
TEST_F(AlignLocalDataTest, LeavesAnEntryWhoseHeaderCannotHoldThePadding) {
    runState.settings.alignment = 65536;
    for (uint32_t missing = 0; missing < 8; ++missing) {
        AlignedEntry a;
        uint64_t headerOffset = 65536 * 3 - 37 - missing;
        bool aligned = false;
        ASSERT_EQ(AlignLocalData(&a.entry, headerOffset, &aligned), 0);
        EXPECT_EQ(aligned, missing == 0 || missing >= 6) << missing;
        if (aligned) {
            EXPECT_EQ(a.DataOffset(headerOffset) % 65536, 0u) << missing;
        } else {
            EXPECT_EQ(a.entry.localExtraLength, 0) << missing;
        }
    }
}

// An old entry whose local and central blocks are one buffer, holding the
// time field and an alignment field of an earlier run: the new local block
// keeps the time field and one new alignment field; the central block
// stays as it was.
TEST_F(AlignLocalDataTest, ReplacesAnOldFieldAndLeavesTheSharedCentralBlock) {
    runState.settings.alignment = 4096;
    const uint8_t old[] = {0x55, 0x54, 5, 0, 1, 1, 2, 3, 4, 0x35, 0xD9, 4, 0, 0x10, 0, 0, 0};
    AlignedEntry a;
    uint8_t *shared = static_cast<uint8_t *>(AllocMemory(sizeof old));
    ASSERT_NE(shared, nullptr);
    std::memcpy(shared, old, sizeof old);
    a.entry.localExtra = a.entry.centralExtra = shared;
    a.entry.localExtraLength = a.entry.centralExtraLength = sizeof old;
    bool aligned = false;
    ASSERT_EQ(AlignLocalData(&a.entry, 1000, &aligned), 0);
    ASSERT_TRUE(aligned);
    EXPECT_EQ(a.DataOffset(1000) % 4096, 0u);
    EXPECT_NE(a.entry.localExtra, a.entry.centralExtra);
    EXPECT_EQ(std::memcmp(a.entry.centralExtra, old, sizeof old), 0);
    EXPECT_EQ(std::memcmp(a.entry.localExtra, old, 9), 0) << "the time field goes first, as it was";
    EXPECT_EQ(U16(a.entry.localExtra + 9), 0xD935);
    EXPECT_EQ(9u + 4 + U16(a.entry.localExtra + 11), a.entry.localExtraLength) << "one alignment field only";
}

}  // namespace
