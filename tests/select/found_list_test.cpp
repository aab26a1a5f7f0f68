// The found list, the upper-case table, the entry sorts and the duplicate check.
#include <gtest/gtest.h>

#include "select_fixture.h"

namespace {

TEST_F(SelectTest, CaseTableMapsOnlyLowerCaseLetters) {
    for (int c = 0; c < 256; ++c) {
        int expected = c >= 'a' && c <= 'z' ? c - 0x20 : c;
        EXPECT_EQ(UpperTable[c], expected) << c;
    }
}

// Old entries sort in byte order, so names that differ only in case are
// two entries in their own places.
TEST_F(SelectTest, EntrySortsGoBothWaysInByteOrder) {
    std::vector<const char *> names = {"b", "A", "c/", "a/x", "B", "a"};
    for (const char *n : names) AddEntry(n);
    std::vector<ZipEntry *> v = entries_;
    std::qsort(v.data(), v.size(), sizeof(ZipEntry *), CompareEntriesUp);
    std::vector<std::string> up, down;
    for (ZipEntry *e : v) up.push_back(e->storedName);
    std::qsort(v.data(), v.size(), sizeof(ZipEntry *), CompareEntriesDown);
    for (ZipEntry *e : v) down.push_back(e->storedName);
    EXPECT_EQ(up, (std::vector<std::string>{"A", "B", "a", "a/x", "b", "c/"}));
    EXPECT_EQ(down, (std::vector<std::string>{"c/", "b", "a/x", "a", "B", "A"}));
}

TEST_F(SelectTest, ReleasingFromAnyPlaceKeepsTheListWhole) {
    AddRecord("1", "1");
    AddRecord("2", "2");
    AddRecord("3", "3");
    EXPECT_EQ(runState.foundCount, 3);
    // The middle one.
    FoundFile *second = runState.foundList->next;
    FoundFile *after = ReleaseFoundFile(second);
    EXPECT_STREQ(after->externalName, "3");
    EXPECT_EQ(FoundExternal(), (std::vector<std::string>{"1", "3"}));
    // The last one: the next append goes where it was.
    EXPECT_EQ(ReleaseFoundFile(runState.foundList->next), nullptr);
    AddRecord("4", "4");
    EXPECT_EQ(FoundExternal(), (std::vector<std::string>{"1", "4"}));
    // A record whose names were given away.
    FoundFile *head = runState.foundList;
    FreeMemory(head->externalName);
    FreeMemory(head->storedName);
    head->externalName = head->storedName = nullptr;
    ReleaseFoundFile(head);
    EXPECT_EQ(FoundExternal(), (std::vector<std::string>{"4"}));
    ReleaseFoundFile(runState.foundList);
    EXPECT_EQ(runState.foundList, nullptr);
    EXPECT_EQ(runState.foundCount, 0);
    EXPECT_EQ(runState.foundTail, &runState.foundList);
    AddRecord("5", "5");
    EXPECT_EQ(FoundExternal(), (std::vector<std::string>{"5"}));
}

TEST_F(SelectTest, DuplicatesOfOneFileAreKeptOnce) {
    EXPECT_EQ(CheckDuplicates(), 0) << "an empty list";
    AddRecord("src/a.c", "src/a.c");
    EXPECT_EQ(CheckDuplicates(), 0);
    EXPECT_EQ(FoundExternal(), (std::vector<std::string>{"src/a.c"}));
    // Named by a word and again by a recursive scan, and a third time.
    AddRecord("src/b.c", "src/b.c");
    AddRecord("src/a.c", "src/a.c");
    AddRecord("src/a.c", "src/a.c");
    pztest::MessageCatcher catcher;
    EXPECT_EQ(CheckDuplicates(), 0);
    EXPECT_EQ(runState.foundCount, 2);
    std::vector<std::string> left = FoundExternal();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"src/a.c", "src/b.c"}));
    EXPECT_TRUE(catcher.texts.empty());
}

// The record that stays is the first of its name in the list, in its
// place, whatever order the sort leaves equal names in: the archive's order
// must not depend on the C library. Each record is told by its size.
TEST_F(SelectTest, DuplicatesKeepTheFirstRecordInItsPlace) {
    const char *names[] = {"d", "a", "c", "a", "b", "d", "a", "c", "e", "a", "b", "d"};
    int64_t order = 0;
    for (const char *name : names) {
        AddRecord(name, name);
        FoundFile *last = runState.foundList;
        while (last->next) last = last->next;
        last->size = order++;
    }
    // Many copies of one name among the others, enough for any sort to
    // move equal items.
    for (int k = 0; k < 200; ++k) {
        AddRecord("a", "a");
        FoundFile *last = runState.foundList;
        while (last->next) last = last->next;
        last->size = order++;
    }
    EXPECT_EQ(CheckDuplicates(), 0);
    EXPECT_EQ(FoundExternal(), (std::vector<std::string>{"d", "a", "c", "b", "e"}));
    std::vector<int64_t> kept;
    for (FoundFile *f = runState.foundList; f; f = f->next) kept.push_back(f->size);
    EXPECT_EQ(kept, (std::vector<int64_t>{0, 1, 2, 4, 8}));
}

TEST_F(SelectTest, TwoFilesWithOneStoredNameFailWithThreeWarnings) {
    bool shown = WarningsAreShown();
    runState.keepPaths = 0;
    for (const char *name : {"b/x.c", "a/x.c", "c/y.c"}) {
        std::string text = name;
        char *stored = MakeStoredName(text.data(), nullptr);
        AddRecord(name, stored);
        FreeMemory(stored);
    }
    pztest::MessageCatcher catcher;
    EXPECT_EQ(CheckDuplicates(), ERR_ARGUMENTS);
    EXPECT_EQ(runState.foundCount, 3) << "nothing is released for a clash";
    if (!shown) GTEST_SKIP() << "warnings are not shown by this build";
    ASSERT_EQ(catcher.texts.size(), 3u);
    EXPECT_EQ(Trimmed(catcher.texts[0]), "Pelkorn warning: name in zip file repeated: x.c");
    // The order the byte sort of the external names leaves them in.
    EXPECT_EQ(Trimmed(catcher.texts[1]), "Pelkorn warning:   first full name: a/x.c");
    EXPECT_EQ(Trimmed(catcher.texts[2]), "Pelkorn warning:  second full name: b/x.c");
}

TEST_F(SelectTest, NamesDifferingInCaseClash) {
    AddRecord("Read.me", "read.me");
    AddRecord("README.ME", "read.me");
    EXPECT_EQ(CheckDuplicates(), ERR_ARGUMENTS);
}

TEST_F(SelectTest, DuplicateCheckReportsShortMemory) {
    AddRecord("a", "a");
    AddRecord("b", "b");
    ArmFault(0, 1);
    EXPECT_EQ(CheckDuplicates(), ERR_MEMORY);
    DisarmFault();
    EXPECT_EQ(runState.foundCount, 2);
}

}  // namespace
