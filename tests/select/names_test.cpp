// Stored names made from external ones, and the lookup of old entries.
#include <gtest/gtest.h>

#include "select_fixture.h"

namespace {

// Checks how external names become the names stored in the archive, and how old entries are found
// by those names. The conversion depends on keepPaths and dosNames in the shared runState, so a
// test sets both before each call it checks against a table. MakeStoredName also changes
// backslashes in the caller's text, while MakeStoredNameOfFile takes the bytes as they are. A
// result with text in it belongs to the caller, but the empty name is one shared object that must
// not be freed.
struct StoredCase {
    const char *external;
    int16_t keepPaths;
    int16_t dosNames;
    const char *stored;
    const char *callerTextAfter;  // the caller's own text after the call
};

// In "C:\\/\\x\\y" the drive and all leading separators are skipped and stay as they were in the
// caller's text; just the backslash after x is rewritten. With dosNames, "Long_File_Name.text"
// keeps 8 characters and 3 of the extension, and in "a.b.c" the second dot ends the name, giving
// "A.B". In "a/../../etc/passwd" the first ".." cancels a, and the second has nothing left to
// cancel and is dropped.
const StoredCase storedCases[] = {
    // Drive prefixes and leading separators.
    {"C:", 1, 0, "", "C:"},
    {"C:\\", 1, 0, "", "C:\\"},
    {"/", 1, 0, "", "/"},
    {"\\\\", 1, 0, "", "\\\\"},
    {"\\\\server\\share\\f.txt", 1, 0, "server/share/f.txt", "\\\\server/share/f.txt"},
    {"a:/Dir/F.TXT", 1, 0, "Dir/F.TXT", "a:/Dir/F.TXT"},
    {"C:\\/\\x\\y", 1, 0, "x/y", "C:\\/\\x/y"},
    {":", 1, 0, ":", ":"},
    {"ab:c", 1, 0, "ab:c", "ab:c"},
    {"\\x\\y", 1, 0, "x/y", "\\x/y"},
    {"sub\\dir\\*.c", 1, 0, "sub/dir/*.c", "sub/dir/*.c"},
    // keepPaths.
    {"dir/sub/File.TXT", 0, 0, "File.TXT", "dir/sub/File.TXT"},
    {"dir/", 0, 0, "", "dir/"},
    {"dir/sub/File.TXT", 1, 0, "dir/sub/File.TXT", "dir/sub/File.TXT"},
    {"dir/", 1, 0, "dir/", "dir/"},
    {"dir\\sub\\F", 0, 0, "F", "dir/sub/F"},
    // Letters keep their case; -k makes A to Z upper case, and bytes from
    // 0x80 on stay in both modes.
    {"MyDisk", 1, 0, "MyDisk", "MyDisk"},
    {"MyDisk", 1, 1, "MYDISK", "MyDisk"},
    {"\xC4\xD6X\xE4.Tx\xFF", 1, 0, "\xC4\xD6X\xE4.Tx\xFF", "\xC4\xD6X\xE4.Tx\xFF"},
    {"\xC4\xD6x\xE4.tx\xFF", 1, 1, "\xC4\xD6X\xE4.TX\xFF", "\xC4\xD6x\xE4.tx\xFF"},
    // The 8.3 reduction.
    {"Long_File_Name.text", 1, 1, "LONG_FIL.TEX", "Long_File_Name.text"},
    {"a.b.c", 1, 1, "A.B", "a.b.c"},
    {".profile", 1, 1, ".PRO", ".profile"},
    {"a..b", 1, 1, "A.", "a..b"},
    {"src/verylongname.c", 1, 1, "SRC/VERYLONG.C", "src/verylongname.c"},
    {"Dir.Extension/My Document.txt", 1, 1, "DIR.EXT/MY DOCUM.TXT", "Dir.Extension/My Document.txt"},
    {"abcdefghij/x", 1, 1, "ABCDEFGH/X", "abcdefghij/x"},
    // Names never reach above the archive's root.
    {"../other/file.txt", 1, 0, "other/file.txt", "../other/file.txt"},
    {"..\\..\\x", 1, 0, "x", "../../x"},
    {"./a/./b", 1, 0, "a/b", "./a/./b"},
    {".//a", 1, 0, "a", ".//a"},
    {"C:..\\x", 1, 0, "x", "C:../x"},
    {"a/../../etc/passwd", 1, 0, "etc/passwd", "a/../../etc/passwd"},
    {"a/b/../c", 1, 0, "a/c", "a/b/../c"},
    {"dir/sub/..", 1, 0, "dir/", "dir/sub/.."},
    {"../", 1, 0, "", "../"},
    {"..", 1, 0, "", ".."},
    {"..", 0, 0, "", ".."},
    {"../..hidden", 1, 0, "..hidden", "../..hidden"},
    {"../x", 1, 1, "X", "../x"},
};

class MakeStoredNameTest : public SelectTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(MakeStoredNameTest, ConvertsAndRewritesTheCallersText) {
    const StoredCase &c = GetParam();
    runState.keepPaths = c.keepPaths;
    runState.dosNames = c.dosNames;
    // The function writes into its argument, so it gets a copy and the table stays intact.
    std::string text = c.external;
    // Starting at 7, a value the function does not set, shows whether the flag was written or left
    // alone.
    uint16_t flag = 7;
    char *stored = MakeStoredName(text.data(), &flag);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(std::string(stored), c.stored) << "for " << c.external;
    EXPECT_EQ(text, c.callerTextAfter);
    if (*stored == 0) {
        EXPECT_EQ(flag, 7) << "the empty name leaves the flag alone";
    } else {
        EXPECT_EQ(flag, 1);
        // Freed in this branch alone: the empty name is not an allocation.
        FreeMemory(stored);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MakeStoredNameTest, ::testing::ValuesIn(storedCases),
                         [](const ::testing::TestParamInfo<StoredCase> &info) {
                             const StoredCase &c = info.param;
                             // The index keeps the test names distinct, which the framework
                             // requires; some external names, such as "..", occur in more than one
                             // row.
                             return pztest::CaseName(info.index, {c.external, c.keepPaths ? "paths" : "nopaths",
                                                                  c.dosNames ? "dos" : "long"});
                         });

// The name of a file found on disk is the file system's bytes: nothing in
// it is a DOS separator or drive, only its leading slashes go.
TEST_F(SelectTest, StoredNameOfAFileKeepsItsBytes) {
    // With keepPaths off, "dir/a\\b" is cut after the slash and gives "a\\b", since the backslash
    // is part of the file's name. The last column is not checked here, because the input is
    // constant text that the function does not rewrite.
    const StoredCase cases[] = {
        {"c:x", 1, 0, "c:x", "c:x"},
        {"C:\\x", 1, 0, "C:\\x", "C:\\x"},
        {"dir/a\\b", 1, 0, "dir/a\\b", "dir/a\\b"},
        {"dir/a\\b", 0, 0, "a\\b", "dir/a\\b"},
        {"/abs/Path", 1, 0, "abs/Path", "/abs/Path"},
        {"//two/Slashes", 1, 0, "two/Slashes", "//two/Slashes"},
        {"./x/../Y", 1, 0, "Y", "./x/../Y"},
        {"Dir/Long_File_Name.text", 1, 1, "DIR/LONG_FIL.TEX", "Dir/Long_File_Name.text"},
        {"/", 1, 0, "", "/"},
    };
    for (const StoredCase &c : cases) {
        runState.keepPaths = c.keepPaths;
        runState.dosNames = c.dosNames;
        uint16_t flag = 0;
        char *stored = MakeStoredNameOfFile(c.external, &flag);
        ASSERT_NE(stored, nullptr) << c.external;
        EXPECT_STREQ(stored, c.stored) << c.external;
        if (*stored) FreeMemory(stored);
    }
}

TEST_F(SelectTest, EmptyStoredNameIsOneSharedTextNeverAllocated) {
    std::string a = "C:/", b = "//";
    char *first = MakeStoredName(a.data(), nullptr);
    char *second = MakeStoredName(b.data(), nullptr);
    EXPECT_EQ(*first, 0);
    // Equal pointers prove that it is one object. A caller must therefore look at the first
    // character before it frees a stored name.
    EXPECT_EQ(first, second);
}

TEST_F(SelectTest, StoredNameFailsCleanlyWhenMemoryIsShort) {
    std::string text = "dir\\file";
    ArmFault(0, 1);
    char *stored = MakeStoredName(text.data(), nullptr);
    DisarmFault();
    // Null means that memory ran out, which differs from the empty name, a valid pointer to a zero
    // byte.
    EXPECT_EQ(stored, nullptr);
    ArmFault(0, 1);
    EXPECT_EQ(MakeExternalName("x"), nullptr);
    DisarmFault();
}

TEST_F(SelectTest, ExternalNameIsAnExactCopy) {
    // Neither the backslash nor the byte 0xE9 is converted, so the copy still opens the file the
    // user named. The caller owns the copy and frees it.
    char *copy = MakeExternalName("Dir\\Odd Name.\xE9");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "Dir\\Odd Name.\xE9");
    FreeMemory(copy);
}

// Two names are one entry only when their bytes are equal: a case pair is
// two entries, each found by its own name.
TEST_F(SelectTest, FindEntryComparesBytes) {
    EXPECT_EQ(FindEntry("readme.txt"), nullptr) << "no entries";
    // The names are added in no sorted order and include pairs that differ in case alone, so a
    // lookup has to work whatever the order of insertion.
    for (const char *name : {"src/b.c", "README.TXT", "a", "src/", "zz/top", "Makefile", "readme.txt", "\xC3\xA9t\xC3\xA9",
                             "_x", "SRC/B.C"})
        AddEntry(name);
    for (const char *name : {"a", "README.TXT", "readme.txt", "src/", "src/b.c", "SRC/B.C", "zz/top", "Makefile",
                             "\xC3\xA9t\xC3\xA9", "_x"}) {
        ZipEntry *e = FindEntry(name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_STREQ(e->storedName, name);
    }
    // These are near misses: "src" lacks the slash of "src/", "zz/to" is the start of an entry,
    // and "README.TXT2" is one character too long. The accented name differs from its entry in a
    // single byte, 0x89 instead of 0xA9.
    for (const char *name : {"src", "b", "zz/to", "", "README.TXT2", "makefile", "Readme.txt", "\xC3\x89t\xC3\xA9", "_X"})
        EXPECT_EQ(FindEntry(name), nullptr) << name;
}

}  // namespace
