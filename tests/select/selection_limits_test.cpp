// Names and counts at the edges of what the file selection can hold: DOS
// names that reduce to a "." component, and found lists past 65535 records.
#include <string>

#include "select_fixture.h"

// The 8.3 reduction keeps a component's first dot and drops a second one, so
// a component such as '..x' or '...' comes out as '.': it must not be stored
// as a "." component, which names no file of its own.
TEST_F(SelectTest, DosReductionLeavesNoDotComponent) {
    runState.dosNames = 1;
    struct Case {
        const char *name;
        const char *stored;
    } cases[] = {
        {"..x/file.txt", "FILE.TXT"},
        {"sub/.../a.c", "SUB/A.C"},
        {"..cfg/", ""},
        {".profile", ".PRO"},
    };
    for (const Case &c : cases) {
        std::string text = c.name;
        char *stored = MakeStoredName(text.data(), nullptr);
        ASSERT_NE(stored, nullptr);
        EXPECT_STREQ(stored, c.stored) << c.name;
        if (*stored) FreeMemory(stored);
    }
}

// With every record counted, two files with one stored name are found
// however long the list has grown.
TEST_F(SelectTest, DuplicatesAreFoundInAListLongerThan65535) {
    runState.keepPaths = 0;
    ASSERT_EQ(AddFoundFile("a/x.c"), 0);
    for (int k = 0; k < 65535; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "f%d", k);
        ASSERT_EQ(AddFoundFile(name), 0);
    }
    ASSERT_EQ(AddFoundFile("b/x.c"), 0);
    pztest::MessageCatcher catcher;
    EXPECT_EQ(CheckDuplicates(), ERR_ARGUMENTS);
}
