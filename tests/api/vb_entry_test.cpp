// PZIPVB: the fixed-length fields becoming the record's strings, the null
// references, and a whole run giving the same archive as PZIP.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api/vb.h"
#include "platform/fault.h"
#include "pzip.h"
#include "support/test_support.h"

namespace {

// Ties one fixed-length field of the caller's block to the ZipCommand member it fills. recordField
// is a pointer to member, so one loop can read or set each of the record's strings through
// command.*field.recordField, and name only labels a failure.
struct FieldInfo {
    int offset;
    int length;
    const char *ZipCommand::*recordField;
    const char *name;
};

// The order of the rows is part of the test: EachFieldBecomesItsOwnRecordField uses one index for
// this table, for its expected texts and for copies.copy, so a row moved here has to move in all
// three.
const FieldInfo kFields[] = {
    {VB_ZIPFILE_OFFSET, VB_ZIPFILE_LENGTH, &ZipCommand::lpszZIPFile, "zip file"},
    {VB_ITEMLIST_OFFSET, VB_ITEMLIST_LENGTH, &ZipCommand::lpszItemList, "item list"},
    {VB_TEMPPATH_OFFSET, VB_TEMPPATH_LENGTH, &ZipCommand::lpszTempPath, "temp path"},
    {VB_COMMENT_OFFSET, VB_COMMENT_LENGTH, &ZipCommand::lpszComment, "comment"},
    {VB_DATE_OFFSET, VB_DATE_LENGTH, &ZipCommand::lpszDate, "date"},
    {VB_INCLUDE_OFFSET, VB_INCLUDE_LENGTH, &ZipCommand::lpszIncludeFollowing, "include"},
    {VB_EXCLUDE_OFFSET, VB_EXCLUDE_LENGTH, &ZipCommand::lpExludeFollowing, "exclude"},
    {VB_SUFFIXES_OFFSET, VB_SUFFIXES_LENGTH, &ZipCommand::lpszStoreSuffixes, "suffixes"},
    {VB_ENCRYPTCODE_OFFSET, VB_ENCRYPTCODE_LENGTH, &ZipCommand::lpszEncryptCode, "encrypt code"},
};

// Blanks are the padding of an unused field, so a test only writes the fields it needs and the
// others come out as null strings.
std::vector<char> BlankBlock() { return std::vector<char>(VB_STRINGS_SIZE, ' '); }

// Copies the bytes alone, with no terminator, so the field's old blanks stay behind the text. Zero
// bytes inside the text are copied too. The caller keeps the text within the field's length, or it
// runs on into the next field.
void Put(std::vector<char> &block, int offset, const std::string &text) {
    std::memcpy(block.data() + offset, text.data(), text.size());
}

ZipCommand PlainCommand() {
    ZipCommand command = pztest::MakeRecord(nullptr);
    command.quietFlag = 1;
    return command;
}

}  // namespace

TEST(FillRecordStrings, EachFieldBecomesItsOwnRecordField) {
    std::vector<char> block = BlankBlock();
    Put(block, VB_ZIPFILE_OFFSET, "C:\\ARC\\DOCS.ZIP");
    // The two blanks inside the list must survive: only the run of blanks at the field's end may
    // go.
    Put(block, VB_ITEMLIST_OFFSET, "a.txt  sub\\b.txt");
    Put(block, VB_TEMPPATH_OFFSET, "C:\\TEMP");
    Put(block, VB_COMMENT_OFFSET, "two words");
    // Six digits and one blank fill the seven bytes of the date field, so the blank's place can
    // take the terminator and the string needs no copy.
    Put(block, VB_DATE_OFFSET, "123199 ");
    Put(block, VB_INCLUDE_OFFSET, "a*.c");
    // Differs from the include pattern by one letter, so a swap of these two neighbouring fields
    // would fail both the table loop and the last comparison.
    Put(block, VB_EXCLUDE_OFFSET, "ab*.c");
    Put(block, VB_SUFFIXES_OFFSET, ".zip:.gif");
    Put(block, VB_ENCRYPTCODE_OFFSET, "secret");
    const char *expected[] = {"C:\\ARC\\DOCS.ZIP", "a.txt  sub\\b.txt", "C:\\TEMP", "two words",
                              "123199", "a*.c", "ab*.c", ".zip:.gif", "secret"};

    ZipCommand command = PlainCommand();
    VbFieldCopies copies;
    ASSERT_EQ(FillRecordStrings(&command, block.data(), &copies), 0);
    for (size_t i = 0; i < std::size(kFields); ++i) {
        const FieldInfo &field = kFields[i];
        SCOPED_TRACE(field.name);
        const char *text = command.*field.recordField;
        // The text stays in the caller's block; inner blanks stay, the
        // trailing ones are zero bytes to the field's end.
        EXPECT_EQ(text, block.data() + field.offset);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, expected[i]);
        // Runs from the end of the text to the field's last byte. For the date that is index 6
        // alone; for the other fields it is the whole padding.
        for (int at = static_cast<int>(std::strlen(expected[i])); at < field.length; ++at) {
            ASSERT_EQ(block[field.offset + at], '\0') << at;
        }
        // A null slot shows that the string was ended in place; a copy is held only for a field
        // without room for its zero byte.
        EXPECT_EQ(copies.copy[i], nullptr);
    }
    EXPECT_STRNE(command.lpszIncludeFollowing, command.lpExludeFollowing);
    ReleaseFieldCopies(&copies);
}

TEST(FillRecordStrings, EmptyFieldsGiveNullRecordFields) {
    // Blanks only, zero bytes only, and a zero byte first with text after it.
    for (char fill : {' ', '\0'}) {
        std::vector<char> block(VB_STRINGS_SIZE, fill);
        // A digit behind a zero first byte: the field is not blank, yet its text has length 0, so
        // it must count as empty.
        block[VB_DATE_OFFSET + 3] = '9';
        block[VB_DATE_OFFSET] = '\0';
        ZipCommand command = PlainCommand();
        // Each string member starts out non-null, so a null found afterwards was written by the
        // call and is not left over from the setup.
        std::string dummy = "set before";
        for (const FieldInfo &field : kFields) command.*field.recordField = dummy.c_str();
        VbFieldCopies copies;
        ASSERT_EQ(FillRecordStrings(&command, block.data(), &copies), 0);
        for (const FieldInfo &field : kFields) {
            EXPECT_EQ(command.*field.recordField, nullptr) << field.name << " fill " << int(fill);
        }
        // An empty field is trimmed in the block as well: in the pass filled with blanks, the
        // whole item list has to turn into zero bytes.
        for (int at = VB_ITEMLIST_OFFSET; at < VB_ITEMLIST_OFFSET + VB_ITEMLIST_LENGTH; ++at) {
            ASSERT_EQ(block[at], '\0');
        }
        ReleaseFieldCopies(&copies);
    }
}

TEST(FillRecordStrings, ZeroByteEndsTheTextAndStopsTheTrim) {
    std::vector<char> block = BlankBlock();
    // The length is given because construction from the literal alone would stop at the zero byte:
    // 3 letters, the zero and 8 more bytes make 12.
    Put(block, VB_TEMPPATH_OFFSET, std::string("tmp\0old  old", 12));
    ZipCommand command = PlainCommand();
    VbFieldCopies copies;
    ASSERT_EQ(FillRecordStrings(&command, block.data(), &copies), 0);
    EXPECT_EQ(command.lpszTempPath, block.data() + VB_TEMPPATH_OFFSET);
    EXPECT_STREQ(command.lpszTempPath, "tmp");
    // Only the trailing blanks go: the inner run after the zero byte stays.
    EXPECT_EQ(std::string(block.data() + VB_TEMPPATH_OFFSET + 4, 8), "old  old");
    // The trim goes back from the field's end to the last byte that is not blank, here index 11,
    // so index 12 is the first byte cleared.
    EXPECT_EQ(block[VB_TEMPPATH_OFFSET + 12], '\0');
    ReleaseFieldCopies(&copies);
}

TEST(FillRecordStrings, FieldWithNoEndIsTakenAtFullWidth) {
    std::vector<char> block = BlankBlock();
    Put(block, VB_DATE_OFFSET, "1231999");                            // fills all 7 bytes
    // The fields adjoin, so a date used in place would read on as "1231999a*.c". That is why a
    // full field has to be copied to get its own terminator.
    Put(block, VB_INCLUDE_OFFSET, "a*.c");                             // right after it
    std::string code(VB_ENCRYPTCODE_LENGTH, 'k');                      // last field: up to the block's end
    Put(block, VB_ENCRYPTCODE_OFFSET, code);
    // An exact-size copy of the block, so a read past it shows up under ASan.
    std::unique_ptr<char[]> exact(new char[VB_STRINGS_SIZE]);
    std::memcpy(exact.get(), block.data(), VB_STRINGS_SIZE);

    ZipCommand command = PlainCommand();
    VbFieldCopies copies;
    ASSERT_EQ(FillRecordStrings(&command, exact.get(), &copies), 0);
    EXPECT_STREQ(command.lpszDate, "1231999");
    EXPECT_NE(command.lpszDate, exact.get() + VB_DATE_OFFSET);
    EXPECT_STREQ(command.lpszIncludeFollowing, "a*.c");
    // The string_view comparison covers length and content, so a copy that lacked its terminator
    // or lost its last byte would differ.
    EXPECT_EQ(command.lpszEncryptCode, std::string_view(code));
    EXPECT_EQ(std::memcmp(exact.get() + VB_DATE_OFFSET, "1231999", 7), 0) << "the block is kept";
    ReleaseFieldCopies(&copies);
    // Releasing also clears the slots, so no pointer to freed memory stays in copies.
    for (char *copy : copies.copy) EXPECT_EQ(copy, nullptr);
}

TEST(FillRecordStrings, CopyThatCannotBeMadeFailsWithNothingHeld) {
    std::vector<char> block = BlankBlock();
    // Two fields fill their whole width, so two copies are needed. Failing at 1 stops the first;
    // failing at 2 stops the second while the first is already held and has to be given back.
    Put(block, VB_ZIPFILE_OFFSET, std::string(VB_ZIPFILE_LENGTH, 'z'));
    Put(block, VB_DATE_OFFSET, "1231999");
    for (int failAt : {1, 2}) {
        // Each call gets a fresh block, since filling the record writes zero bytes over the
        // trailing blanks.
        std::vector<char> work = block;
        ZipCommand command = PlainCommand();
        VbFieldCopies copies;
        ArmFault(0, failAt);
        EXPECT_EQ(FillRecordStrings(&command, work.data(), &copies), ERR_MEMORY);
        DisarmFault();
        for (char *copy : copies.copy) EXPECT_EQ(copy, nullptr);   // ASan checks none leaked
        // The same failure again through the entry point, which has to hand the code on instead of
        // starting a run with half the strings.
        ZipCommand viaEntry = PlainCommand();
        VbStatusWindows windows{0, 0};
        work = block;
        ArmFault(0, failAt);
        EXPECT_EQ(PZIPVB(&viaEntry, work.data(), &windows), ERR_MEMORY);
        DisarmFault();
    }
}

TEST(PZIPVB, NullReferenceGivesStructureErrorAndLogsNothing) {
    pztest::TempDir logDir;
    // Points the log at an empty directory of its own, so that a single file in it would prove
    // that something was logged.
    ASSERT_EQ(setenv("PZIP_LOG_DIR", logDir.path().c_str(), 1), 0);
    pztest::TempDir dir;
    std::vector<char> block = BlankBlock();
    Put(block, VB_ZIPFILE_OFFSET, dir / "never.zip");
    const std::vector<char> original = block;
    ZipCommand command = PlainCommand();
    // With logging asked for, an empty log directory shows that the null check comes before any
    // logging.
    command.logFlag = 1;
    const ZipCommand before = command;
    // Handles other than zero would have callbacks installed, so the byte comparison of the record
    // below also shows that the call stopped before that step.
    VbStatusWindows windows{1, 2};

    EXPECT_EQ(PZIPVB(nullptr, block.data(), &windows), ERR_STRUCTURE);
    EXPECT_EQ(PZIPVB(&command, nullptr, &windows), ERR_STRUCTURE);
    EXPECT_EQ(PZIPVB(&command, block.data(), nullptr), ERR_STRUCTURE);
    EXPECT_EQ(PZIPVB(nullptr, nullptr, nullptr), ERR_STRUCTURE);

    EXPECT_EQ(block, original) << "the fields are left as they were";
    EXPECT_EQ(std::memcmp(&command, &before, sizeof command), 0);
    EXPECT_TRUE(std::filesystem::is_empty(logDir.path())) << "something was logged";
    EXPECT_FALSE(pztest::FileExists(dir / "never.zip"));
    unsetenv("PZIP_LOG_DIR");
}

TEST(PZIPVB, ReturnsWhatPZIPReturnsForTheSameRecord) {
    // A record PZIP refuses, so that no run is started.
    pztest::TempDir dir;
    std::vector<char> block = BlankBlock();
    Put(block, VB_ZIPFILE_OFFSET, dir / "x.zip");
    ZipCommand command = PlainCommand();
    command.recordSize = 99;
    VbStatusWindows windows{0, 0};
    int16_t viaVb = PZIPVB(&command, block.data(), &windows);
    // The strings are in place although the record is refused, so they are filled in before PZIP
    // looks at the record's size.
    EXPECT_EQ(command.lpszZIPFile, block.data() + VB_ZIPFILE_OFFSET);
    // Both handles are zero, and a zero handle installs no callback.
    EXPECT_EQ(command.lpMinorStatus, nullptr);
    EXPECT_EQ(command.lpMajorStatus, nullptr);
    EXPECT_EQ(viaVb, PZIP(&command));
}

TEST(PZIPVB, CopiesAreReleasedAndForgottenBeforeReturn) {
    pztest::TempDir dir;
    std::vector<char> block = BlankBlock();
    Put(block, VB_ZIPFILE_OFFSET, dir / "x.zip");
    Put(block, VB_DATE_OFFSET, "1231999");
    ZipCommand command = PlainCommand();
    command.recordSize = 99;   // refused by PZIP: only the strings matter here
    VbStatusWindows windows{0, 0};
    PZIPVB(&command, block.data(), &windows);
    // The full-width copy lived for the call only; ASan sees a leak otherwise.
    EXPECT_EQ(command.lpszDate, nullptr);
    EXPECT_EQ(command.lpszZIPFile, block.data() + VB_ZIPFILE_OFFSET);
}

TEST(PZIPVB, WholeRunMakesTheSameArchiveAsPZIP) {
    pztest::TempDir dir;
    // Random bytes that hardly compress, followed by a long run of one letter, so that both kinds
    // of data pass through the two runs.
    pztest::WriteFile(dir / "in/a.txt", pztest::RandomBytes(70000, 3) + std::string(40000, 'a'));
    pztest::WriteFile(dir / "in/b c.dat", "");
    pztest::WriteFile(dir / "in/sub/d.c", std::string(5000, 'd'));
    pztest::WriteFile(dir / "in/sub/e.c", "int main() { return 0; }\n");
    // The list is split at spaces, so "b c.dat" could not be named in it; the file is left out and
    // must not appear among the entries.
    std::string items = (dir / "in/a.txt") + " " + (dir / "in/sub");

    ZipCommand direct = PlainCommand();
    direct.recurseFlag = 1;
    direct.excludeFollowingFlag = 1;
    std::string viaPzip = dir / "pzip.zip";
    direct.lpszZIPFile = viaPzip.c_str();
    direct.lpszItemList = items.c_str();
    direct.lpExludeFollowing = "e.c";
    ASSERT_EQ(PZIP(&direct), 0);

    std::vector<char> block = BlankBlock();
    Put(block, VB_ZIPFILE_OFFSET, dir / "vb.zip");
    Put(block, VB_ITEMLIST_OFFSET, items);
    Put(block, VB_EXCLUDE_OFFSET, "e.c");
    Put(block, VB_DATE_OFFSET, "       ");   // no date: no -t even with the flag
    ZipCommand command = PlainCommand();
    command.recurseFlag = 1;
    command.excludeFollowingFlag = 1;
    // The direct record does not set this flag. The blank date becomes a null string, and a flag
    // without its string adds no option, so both runs still get the same options.
    command.afterDateFlag = 1;
    VbStatusWindows windows{0, 0};
    ASSERT_EQ(PZIPVB(&command, block.data(), &windows), 0);

    EXPECT_EQ(pztest::CheckWithPython(dir / "vb.zip"), "");
    EXPECT_EQ(pztest::CheckWithUnzip(dir / "vb.zip"), "");
    // Compares the archives byte for byte, so names, times and order must match as well as the
    // packed data.
    EXPECT_EQ(pztest::ReadFile(dir / "vb.zip"), pztest::ReadFile(viaPzip));
    std::vector<pztest::ReadEntry> entries = pztest::ReadWithPython(dir / "vb.zip");
    // a.txt, the directory record of sub and sub/d.c; e.c is excluded.
    ASSERT_EQ(entries.size(), 3u);
    for (const auto &entry : entries) EXPECT_EQ(entry.name.find("e.c"), std::string::npos) << entry.name;
    EXPECT_EQ(entries[1].name.back(), '/');
}
