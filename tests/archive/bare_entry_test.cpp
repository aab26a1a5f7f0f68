// Entries without extra fields ("extra-fields" off): a new entry gets none
// in either header, an entry replaced in the DOS form (-k) loses the old
// ones too, and an entry whose sizes need zip64 keeps that one field alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/archive.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "support/test_support.h"

namespace {

class BareEntries : public ::testing::Test {
protected:
    void SetUp() override {
        runState.settings.noExtraFields = 1;
        runState.dosNames = 0;
        entry_ = NewZipEntry();
        ASSERT_NE(entry_, nullptr);
        entry_->storedName = CopyText("book/mimetype");
        entry_->externalName = entry_->storedName;
        entry_->nameLength = 13;
    }
    void TearDown() override {
        runState.settings.noExtraFields = 0;
        runState.dosNames = 0;
        ReleaseZipEntry(entry_);
    }
    ZipEntry *entry_ = nullptr;
};

TEST_F(BareEntries, NewAndReplacedEntriesCarryNoField) {
    ASSERT_EQ(DescribeNewEntry(entry_, 0x81A40020, 1700000000), 0);
    EXPECT_EQ(entry_->localExtraLength, 0);
    EXPECT_EQ(entry_->centralExtraLength, 0);

    // An old entry's block, shared by both headers: a time field and another.
    const uint8_t old[] = {0x55, 0x54, 5, 0, 1, 1, 2, 3, 4, 0x0A, 0x00, 1, 0, 7};
    uint8_t *shared = static_cast<uint8_t *>(AllocMemory(sizeof old));
    ASSERT_NE(shared, nullptr);
    std::memcpy(shared, old, sizeof old);
    entry_->localExtra = entry_->centralExtra = shared;
    entry_->localExtraLength = entry_->centralExtraLength = sizeof old;
    runState.dosNames = 1;
    ASSERT_EQ(DescribeNewEntry(entry_, 0x20, 1700000000), 0);
    EXPECT_EQ(entry_->localExtraLength, 0);
    EXPECT_EQ(entry_->centralExtraLength, 0);
}

TEST_F(BareEntries, Zip64FieldIsTheOneFieldLeft) {
    ASSERT_EQ(DescribeNewEntry(entry_, 0x81A40020, 1700000000), 0);
    entry_->localZip64 = 1;
    entry_->compressedSize = entry_->uncompressedSize = 5000000000ull;
    entry_->localOffset = 5100000000ull;
    pztest::TempDir dir;
    Stream *out = OpenStream((dir / "headers").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(WriteLocalHeader(entry_, out), 0);
    ASSERT_EQ(WriteCentralHeader(entry_, out), 0);
    ASSERT_EQ(CloseStream(out), 0);
    std::string bytes = pztest::ReadFile(dir / "headers");
    auto u16 = [&](size_t at) { return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8; };
    size_t local = 30 + 13;
    ASSERT_EQ(u16(28), 20) << "local extra length";
    EXPECT_EQ(u16(local), 0x0001);
    size_t central = local + 20;
    ASSERT_EQ(u16(central + 30), 28) << "central extra length: three values";
    EXPECT_EQ(u16(central + 46 + 13), 0x0001);
    EXPECT_EQ(bytes.size(), central + 46 + 13 + 28);
}

}  // namespace
