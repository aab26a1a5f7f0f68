// The name operations over real temporary trees: listing matches, recursion,
// the special directory names, hidden files, the archive itself, and names
// not on disk matched against the old archive.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "select/select_internal.h"
#include "select_fixture.h"

namespace {

using Names = std::vector<std::string>;

// Runs each test inside a fresh temporary tree as the current directory.
class ScanTest : public TreeTest {
protected:
    // ExpandName takes a writable char pointer, so it gets a copy and the caller's word stays as
    // it was. The copy is gone on return: names read back from the found list afterwards must live
    // in storage of their own.
    int16_t Expand(const std::string &word) {
        std::string text = word;
        return ExpandName(text.data());
    }
    // Goes to ScanPath directly, which is not the same as going through ExpandName: with
    // recursion, ".." given to Expand scans the current directory, while here it walks the real
    // parent.
    int16_t Scan(const std::string &path) {
        std::string text = path;
        return ScanPath(text.data());
    }
    // Releases the head until the list is empty, so it relies on ReleaseFoundFile unlinking the
    // record and moving foundList on. Other state stays: runError, unreadLeftOut and the selected
    // marks of old entries have to be reset by the test that needs them fresh.
    void ClearFound() {
        while (runState.foundList) ReleaseFoundFile(runState.foundList);
    }
    // The source tree most tests scan.
    void MakeSourceTree() {
        pztest::WriteFile(root_ / "src/a.c", "a");
        pztest::WriteFile(root_ / "src/sub/b.c", "b");
    }
};

// One word and the external names it must leave in the found list. The names are compared as whole
// vectors, so order counts too: capitals sort before small letters, as in "Read.Me", "a.b.c",
// "readme".
struct ListingCase {
    const char *word;
    Names taken;
};

TEST_F(ScanTest, LastPartIsMatchedAgainstTheListing) {
    for (const char *name : {"readme", "Read.Me", "a.b.c"}) pztest::WriteFile(root_ / ("dir/" + std::string(name)), "");
    // The DOS rules decide here: "*" stops at a dot and so takes "readme" alone, while "*.*" also
    // takes a name that has no dot. Letter case is ignored by patterns, which is why "[ra]*.*"
    // reaches "Read.Me".
    const ListingCase cases[] = {
        {"*", {"readme"}},
        {"*.*", {"Read.Me", "a.b.c", "readme"}},
        {"*.me", {"Read.Me"}},
        {"*.c", {"a.b.c"}},
        {"readme", {"readme"}},
        {"r?ad*", {"readme"}},
        {"[ra]*.*", {"Read.Me", "a.b.c", "readme"}},
    };
    ASSERT_EQ(chdir("dir"), 0);
    for (const ListingCase &c : cases) {
        EXPECT_EQ(Expand(c.word), 0) << c.word;
        EXPECT_EQ(FoundExternal(), c.taken) << c.word;
        ClearFound();
    }
    // With a directory part, relative and absolute.
    ASSERT_EQ(chdir(".."), 0);
    EXPECT_EQ(Expand("dir/*.me"), 0);
    EXPECT_EQ(FoundExternal(), Names{"dir/Read.Me"});
    EXPECT_EQ(FoundStored(), Names{"dir/Read.Me"});
    ClearFound();
    // A backslash in the word works as a separator and comes back as "/" in the name.
    EXPECT_EQ(Expand("dir\\readme"), 0);
    EXPECT_EQ(FoundExternal(), Names{"dir/readme"});
    ClearFound();
    std::string absolute = root_ / "dir/*.c";
    EXPECT_EQ(Expand(absolute), 0);
    EXPECT_EQ(FoundExternal(), Names{root_ / "dir/a.b.c"});
    // Stored names are relative: substr(1) takes the leading "/" off the expected path, while the
    // external name above keeps it so that the file can still be opened.
    EXPECT_EQ(FoundStored(), Names{(root_ / "dir/a.b.c").substr(1)});
}

// A name without wildcards takes the file of exactly that name; a pattern
// takes every file it matches, letter case ignored, under its own name.
TEST_F(ScanTest, NamesDifferingInCaseAreTwoFiles) {
    pztest::WriteFile(root_ / "Readme.txt", "1");
    pztest::WriteFile(root_ / "README.TXT", "2");
    const ListingCase cases[] = {
        {"Readme.txt", {"Readme.txt"}},
        {"README.TXT", {"README.TXT"}},
        {"readme.*", {"README.TXT", "Readme.txt"}},
    };
    for (const ListingCase &c : cases) {
        EXPECT_EQ(Expand(c.word), 0) << c.word;
        EXPECT_EQ(FoundExternal(), c.taken) << c.word;
        EXPECT_EQ(FoundStored(), c.taken) << c.word;
        // Stored names that differ in case alone are no duplicates. The third row is the telling
        // one, with both files in the list at once.
        EXPECT_EQ(CheckDuplicates(), 0) << c.word;
        ClearFound();
    }
    // Neither file has exactly these bytes, so the word fails, although the pattern "readme.*" has
    // just taken both.
    EXPECT_EQ(Expand("readme.txt"), -1);
    EXPECT_EQ(runState.foundCount, 0u);
}

// A name without wildcards is looked up alone, not matched against its
// folder's listing: each row is expanded both ways, under each of the
// settings that change what a listing takes, and must give the same
// result, the same names and the same warnings.
TEST_F(ScanTest, PlainNameLookUpTakesWhatTheListingTakes) {
    pztest::WriteFile(root_ / "Case.txt", "c");
    pztest::WriteFile(root_ / "case.TXT", "c");
    pztest::WriteFile(root_ / ".hidden", "h");
    pztest::WriteFile(root_ / "-", "dash");
    pztest::WriteFile(root_ / "two words", "w");
    pztest::WriteFile(root_ / "sub/inner.c", "i");
    pztest::WriteFile(root_ / "sub/.rc", "r");
    pztest::MakeDirs(root_ / "locked");
    pztest::WriteFile(root_ / "locked/in.txt", "l");
    ASSERT_EQ(symlink("Case.txt", (root_ / "link").c_str()), 0);
    ASSERT_EQ(symlink("sub", (root_ / "folderlink").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (root_ / "dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((root_ / "fifo").c_str(), 0644), 0);
    // Mode 0 keeps an ordinary user out of the folder, but not root. The test holds for either,
    // because the two ways of expanding are compared with each other and not with a fixed result.
    ASSERT_EQ(chmod((root_ / "locked").c_str(), 0), 0);
    struct Row {
        const char *directory;
        const char *pattern;
    };
    // No expected results stand here: the listing's answer is the reference for the look-up. Rows
    // that take nothing matter as much as the others, since the return value and the warnings must
    // agree for them too.
    const Row rows[] = {
        {".", "Case.txt"},      {".", "case.txt"},     {".", "CASE.TXT"},  {".", "case.TXT"},
        {".", ".hidden"},       {".", ".HIDDEN"},      {".", "-"},         {".", "two words"},
        {".", "link"},          {".", "folderlink"},   {".", "dangling"},  {".", "fifo"},
        {".", "absent.txt"},    {".", "sub"},          {".", "."},         {".", ".."},
        {".", ""},              {"sub", "inner.c"},    {"sub", "INNER.C"}, {"sub", ".rc"},
        {"sub/", "inner.c"},    {"nofolder", "x"},     {"Case.txt", "x"},  {"locked", "in.txt"},
        {"locked", "absent"},   {root_.path().c_str(), "Case.txt"},        {"/", "pzip-no-such-name"},
    };
    // Everything one expansion leaves behind, copied out so that it survives the clean-up before
    // the second expansion.
    struct Outcome {
        int16_t result;
        Names external;
        Names stored;
        std::vector<std::string> warnings;
        int16_t unreadLeftOut;
        int16_t runError;
    };
    // Runs one row one way, with a message catcher of its own. The results are copied first and
    // the shared run state is cleared after that; otherwise the second way would start with the
    // first one's records and counters and the comparison would mean nothing.
    auto expand = [&](const Row &row, bool plain) {
        Outcome outcome;
        pztest::MessageCatcher catcher;
        outcome.result = plain ? ExpandPlainName(row.directory, row.pattern)
                               : ExpandInListing(row.directory, row.pattern, false);
        outcome.external = FoundExternal();
        outcome.stored = FoundStored();
        outcome.warnings = catcher.texts;
        outcome.unreadLeftOut = runState.unreadLeftOut;
        outcome.runError = runState.runError;
        ClearFound();
        runState.unreadLeftOut = 0;
        runState.runError = 0;
        return outcome;
    };
    struct Setting {
        const char *name;
        int16_t recurse, includeSystemHidden, keepLinks;
    };
    const Setting settings[] = {{"plain", 0, 0, 0}, {"-r", 1, 0, 0}, {"-S", 0, 1, 0}, {"-y", 0, 0, 1}};
    // Counts the pairs of row and setting for which the listing took something. There are 27 rows
    // under 4 settings, 108 pairs, and at least 40 of them must take a name, so that agreement on
    // nothing cannot pass the test.
    int taken = 0;
    for (const Setting &setting : settings) {
        // All three settings are assigned in every round, so none carries over from the round
        // before. After the loop the last row stays in force: the checks at the end run with
        // keepLinks on and recursion off.
        runState.recurse = setting.recurse;
        runState.includeSystemHidden = setting.includeSystemHidden;
        runState.settings.keepLinks = setting.keepLinks;
        for (const Row &row : rows) {
            std::string label = std::string(setting.name) + " " + row.directory + " | " + row.pattern;
            Outcome looked = expand(row, true);
            Outcome listed = expand(row, false);
            EXPECT_EQ(looked.result, listed.result) << label;
            EXPECT_EQ(looked.external, listed.external) << label;
            EXPECT_EQ(looked.stored, listed.stored) << label;
            EXPECT_EQ(looked.warnings, listed.warnings) << label;
            EXPECT_EQ(looked.unreadLeftOut, listed.unreadLeftOut) << label;
            EXPECT_EQ(looked.runError, listed.runError) << label;
            if (listed.result == 0 && !listed.external.empty()) ++taken;
        }
    }
    chmod((root_ / "locked").c_str(), 0755);
    // The table is no comparison of two empty selections.
    EXPECT_GE(taken, 40);
    // And end to end, through the word: exactly the name of those bytes.
    EXPECT_EQ(Expand("case.txt"), -1);
    EXPECT_EQ(Expand("Case.txt"), 0);
    // A bare "-" stands for standard input; the "./" in front makes it the file of that name on
    // disk. The list is not cleared between these words, so both names are read back together.
    EXPECT_EQ(Expand("./-"), 0);
    EXPECT_EQ(FoundExternal(), (Names{"Case.txt", "./-"}));
}

TEST_F(ScanTest, NamesThatMatchNothingGiveMinusOne) {
    pztest::WriteFile(root_ / "a.txt", "");
    EXPECT_EQ(Expand("nothing*"), -1);
    EXPECT_EQ(Expand("absent/a.txt"), -1) << "the directory cannot be listed";
    pztest::MakeDirs(root_ / "empty");
    EXPECT_EQ(Expand("empty/*"), -1);
    EXPECT_EQ(runState.foundCount, 0);
    // There is no "sub" folder in this tree, so the word finds nothing and gives -1. A wildcard in
    // the folder part would give ERR_ARGUMENTS instead.
    EXPECT_EQ(Expand("sub/x*.c"), -1) << "a wildcard in the last part is fine";
}

TEST_F(ScanTest, ListedChildWhosePathIsTooLongIsLeftOutWithAWarning) {
    // A child whose full path is too long to examine, below a directory that
    // can still be listed: the scan warns and goes on with the next entry.
    std::string parent = "top";
    ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
    // Each round adds 201 bytes to the 3 of "top", so the loop ends after 20 rounds at 3 + 20 *
    // 201 = 4023. Adding "/a" makes 4025, which still fits a Linux path of 4096 bytes with its end
    // byte; "/" and the 150 byte name make 4174, which does not.
    while (parent.size() < 4000) {
        parent += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
    }
    // The long child cannot be created by its full path, so both files are made relative to an
    // open handle of their folder.
    int handle = open(parent.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(handle, 0);
    std::string longName(150, 'f');
    for (const std::string &name : {longName, std::string("a")}) {
        int file = openat(handle, name.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(file, 0);
        close(file);
    }
    close(handle);
    // Asked before the test's own catcher exists, because the probe raises a warning that must not
    // be among the texts counted below.
    bool shown = WarningsAreShown();
    runState.recurse = 1;
    pztest::MessageCatcher catcher;
    EXPECT_EQ(Expand("top"), 0);
    EXPECT_EQ(FoundExternal(), Names{parent + "/a"});
    // Leaving the child out is counted in unreadLeftOut but is not a run error. These checks stand
    // before the skip, which ends the test at once, so they also run where warnings cannot be
    // seen.
    EXPECT_EQ(runState.runError, 0);
    EXPECT_EQ(runState.unreadLeftOut, 1);
    if (!shown) GTEST_SKIP() << "warnings are not shown by this build";
    ASSERT_EQ(catcher.texts.size(), 1u);
    // A long warning may be cut short by the message box; what is shown is
    // the start of the full text.
    std::string want = "Pelkorn warning: left out, name too long: " + parent + "/" + longName;
    std::string got = Trimmed(catcher.texts[0]);
    // The lower bound keeps the prefix comparison honest: an empty or very short text would be a
    // prefix of nearly anything.
    EXPECT_GE(got.size(), 100u);
    EXPECT_EQ(want.substr(0, got.size()), got);
}

TEST_F(ScanTest, WildcardBeforeADirectoryPartIsRefused) {
    pztest::WriteFile(root_ / "sub1/x.c", "");
    // The folder "sub1" exists and would fit "sub*", yet the word is refused before anything is
    // taken. Backslash and colon count as separators here just as "/" does, so "*:x" is refused as
    // well.
    for (const char *word : {"sub*/x.c", "a:b*/c", "s?b1\\x.c", "*:x"}) EXPECT_EQ(Expand(word), ERR_ARGUMENTS) << word;
    EXPECT_EQ(runState.foundCount, 0);
}

TEST_F(ScanTest, RecursionWithAndWithoutDirectoryEntries) {
    MakeSourceTree();
    runState.storeDirectories = 1;
    EXPECT_EQ(Expand("src"), 0);
    EXPECT_EQ(FoundStored(), Names{"src/"}) << "without recursion only the directory";
    ClearFound();
    runState.recurse = 1;
    EXPECT_EQ(Expand("src"), 0);
    // A folder's record ends in "/" and comes before the records of what it holds.
    EXPECT_EQ(FoundStored(), (Names{"src/", "src/a.c", "src/sub/", "src/sub/b.c"}));
    EXPECT_EQ(FoundExternal(), (Names{"src/", "src/a.c", "src/sub/", "src/sub/b.c"}));
    ClearFound();
    // With folder records off the scan still goes down into "src/sub"; just the records of the
    // folders themselves are missing.
    runState.storeDirectories = 0;
    EXPECT_EQ(Expand("src"), 0);
    EXPECT_EQ(FoundStored(), (Names{"src/a.c", "src/sub/b.c"}));
}

TEST_F(ScanTest, HiddenFilesOnlyWhenAskedFor) {
    pztest::WriteFile(root_ / ".hidden", "");
    pztest::WriteFile(root_ / "visible", "");
    pztest::WriteFile(root_ / "tree/.git/config", "");
    pztest::WriteFile(root_ / "tree/.rc", "");
    pztest::WriteFile(root_ / "tree/code", "");
    runState.recurse = 1;
    EXPECT_EQ(Expand("*.*"), 0);
    EXPECT_EQ(FoundStored(), (Names{"tree/code", "visible"}));
    // The count is 3 and not 4: "tree/.git" is left out as a whole and not entered, so its
    // "config" is never met.
    EXPECT_EQ(runState.hiddenLeftOut.count, 3u);
    EXPECT_STREQ(runState.hiddenLeftOut.names, ".hidden, tree/.git, tree/.rc");
    ClearFound();
    // Named in full, a hidden file or folder is taken; below a hidden
    // folder the rule holds again.
    EXPECT_EQ(Expand(".hidden"), 0);
    EXPECT_EQ(Expand("tree/.git"), 0);
    EXPECT_EQ(Expand("tree/.r?"), -1) << "a pattern passes hidden names by";
    EXPECT_EQ(FoundStored(), (Names{".hidden", "tree/.git/config"}));
    ClearFound();
    runState.includeSystemHidden = 1;
    EXPECT_EQ(Expand(".hidden"), 0);
    EXPECT_EQ(Expand("tree"), 0);
    EXPECT_EQ(FoundStored(), (Names{".hidden", "tree/.git/config", "tree/.rc", "tree/code"}));
}

TEST_F(ScanTest, DotNamesWithRecursionScanTheCurrentDirectory) {
    MakeSourceTree();
    runState.recurse = 1;
    runState.storeDirectories = 1;
    ASSERT_EQ(chdir("src"), 0);
    // With recursion both words mean the folder the test stands in. Taken as the real parent, ".."
    // would give names such as "../src/a.c".
    for (const char *word : {".", ".."}) {
        EXPECT_EQ(Expand(word), 0) << word;
        EXPECT_EQ(FoundExternal(), (Names{"a.c", "sub/", "sub/b.c"})) << word << ": no ./ prefix";
        ClearFound();
    }
    // The final "." is dropped from the names as well: "sub/b.c", not "sub/./b.c".
    EXPECT_EQ(Expand("sub/."), 0);
    EXPECT_EQ(FoundExternal(), (Names{"sub/", "sub/b.c"}));
    ClearFound();
    // The parent directory itself, scanned as a path: stored names stay
    // below the root.
    EXPECT_EQ(Scan(".."), 0);
    EXPECT_EQ(FoundExternal(), (Names{"../src/", "../src/a.c", "../src/sub/", "../src/sub/b.c"}));
    EXPECT_EQ(FoundStored(), (Names{"src/", "src/a.c", "src/sub/", "src/sub/b.c"}));
    EXPECT_EQ(runState.runError, 0);
}

TEST_F(ScanTest, ParentWithRecursionWhileMovingFails) {
    MakeSourceTree();
    runState.recurse = 1;
    runState.moveFiles = 1;
    ASSERT_EQ(chdir("src"), 0);
    // The test above accepts this word with recursion. With moveFiles set it is refused, and the
    // error is both returned and kept in runError.
    EXPECT_EQ(Expand(".."), ERR_ARGUMENTS);
    EXPECT_EQ(runState.runError, ERR_ARGUMENTS);
    EXPECT_EQ(runState.foundCount, 0);
}

TEST_F(ScanTest, DotDotWithoutRecursionIsAnOrdinaryPattern) {
    MakeSourceTree();
    ASSERT_EQ(chdir("src"), 0);
    // Without recursion ".." no longer stands for the current directory, and it matches no name to
    // take.
    EXPECT_EQ(Expand(".."), -1);
    EXPECT_EQ(Expand("../*.c"), -1) << "the parent holds no files";
    EXPECT_EQ(Expand("../src/*.c"), 0);
    EXPECT_EQ(FoundExternal(), Names{"../src/a.c"});
    EXPECT_EQ(FoundStored(), Names{"src/a.c"});
}

TEST_F(ScanTest, LinkLoopsEndAndLinksToFilesAreFollowed) {
    MakeSourceTree();
    pztest::WriteFile(root_ / "other/o.txt", "");
    // A link's target is resolved from the folder that holds the link, so "src/sub/up" leads back
    // to "src", as does "src/self". Both would recurse without end if followed, and neither
    // appears in the names below. "src/ext" leads outside the tree being scanned and is entered
    // under its own name.
    ASSERT_EQ(symlink("..", (root_ / "src/sub/up").c_str()), 0);
    ASSERT_EQ(symlink(".", (root_ / "src/self").c_str()), 0);
    ASSERT_EQ(symlink("a.c", (root_ / "src/link.c").c_str()), 0);
    ASSERT_EQ(symlink("../other", (root_ / "src/ext").c_str()), 0);
    runState.recurse = 1;
    runState.storeDirectories = 1;
    EXPECT_EQ(Expand("src"), 0);
    EXPECT_EQ(FoundStored(),
              (Names{"src/", "src/a.c", "src/ext/", "src/ext/o.txt", "src/link.c", "src/sub/", "src/sub/b.c"}));
    EXPECT_EQ(runState.runError, 0);
}

TEST_F(ScanTest, TheArchiveIsNeverTakenFromTheTree) {
    pztest::WriteFile(root_ / "a.txt", "x");
    pztest::WriteFile(root_ / "arc.zip", "PK");
    // A second name for the archive itself. It has to stay out as well, so comparing names would
    // not be enough.
    ASSERT_EQ(symlink("arc.zip", (root_ / "again.zip").c_str()), 0);
    std::string archive = root_ / "arc.zip";
    // archiveName borrows the buffer of the local string, which therefore has to outlive the scans
    // below.
    runState.archiveName = archive.data();
    runState.recurse = 1;
    EXPECT_EQ(Expand("."), 0);
    EXPECT_EQ(FoundStored(), Names{"a.txt"});
    EXPECT_EQ(runState.archiveOnDisk, ARCHIVE_PRESENT);
    ClearFound();
    // Unless the old archive has an entry of its own name.
    ZipEntry *own = AddEntry("arc.zip");
    // The archive's file now selects its old entry and adds no found record. "again.zip" matches
    // the pattern too but has no entry, so it is still left out, as the found count of 0 shows.
    EXPECT_EQ(Expand("*.zip"), 0);
    EXPECT_EQ(own->selected, 1);
    EXPECT_STREQ(own->externalName, "arc.zip");
    EXPECT_EQ(runState.foundCount, 0);
}

// The archive is known by its device and inode: a file whose name differs
// from the archive's only in case is another file, and is taken.
TEST_F(ScanTest, AFileNamedLikeTheArchiveInOtherLettersIsTaken) {
    pztest::WriteFile(root_ / "arc.zip", "PK");
    pztest::WriteFile(root_ / "ARC.ZIP", "other");
    std::string archive = root_ / "arc.zip";
    runState.archiveName = archive.data();
    EXPECT_EQ(Expand("*.zip"), 0);
    EXPECT_EQ(FoundStored(), Names{"ARC.ZIP"});
}

TEST_F(ScanTest, WithoutAnArchiveOnDiskEverythingIsTaken) {
    pztest::WriteFile(root_ / "a.txt", "x");
    std::string archive = root_ / "new.zip";
    runState.archiveName = archive.data();
    EXPECT_EQ(Expand("*.*"), 0);
    // The archive's path names no file yet, so there is nothing on disk to keep out of the
    // selection.
    EXPECT_EQ(runState.archiveOnDisk, ARCHIVE_ABSENT);
    EXPECT_EQ(FoundStored(), Names{"a.txt"});
}

TEST_F(ScanTest, FilesOnDiskSelectTheirOldEntries) {
    pztest::WriteFile(root_ / "Docs/Read.Me", "new");
    pztest::WriteFile(root_ / "Docs/extra.o", "");
    pztest::WriteFile(root_ / "Docs/new.txt", "");
    ZipEntry *old = AddEntry("Docs/Read.Me");
    ZipEntry *lower = AddEntry("docs/read.me");
    ZipEntry *object = AddEntry("Docs/extra.o");
    SetPatterns({{"*.o", 'x'}});
    runState.recurse = 1;
    EXPECT_EQ(Expand("Docs"), 0);
    EXPECT_EQ(old->selected, 1);
    EXPECT_STREQ(old->externalName, "Docs/Read.Me");
    // AddEntry lets both pointers share one buffer. EXPECT_NE compares the addresses, not the
    // texts, so this checks that selecting the entry gave externalName a buffer of its own.
    EXPECT_NE(old->storedName, old->externalName) << "the stored name keeps its own buffer";
    EXPECT_EQ(old->dosCompatible, 1);
    EXPECT_EQ(lower->selected, 0) << "another name: bytes differ";
    EXPECT_EQ(object->selected, 0) << "excluded";
    // A file with an old entry marks that entry and an excluded one is dropped, which leaves just
    // the new file as a found record.
    EXPECT_EQ(FoundStored(), Names{"Docs/new.txt"});
}

TEST_F(ScanTest, DeleteMatchesNamesNotOnDiskInAnyDirectory) {
    runState.action = ACTION_DELETE;
    for (const char *name : {"a.bak", "old/notes.BAK", "keep.txt", "x.bak/y", "deep/er/z.bak"}) AddEntry(name);
    // Nothing of these names is on disk, so the old entries are matched instead. A pattern without
    // a folder part looks at the last part of a name and ignores case: "old/notes.BAK" fits,
    // "x.bak/y" does not because its last part is "y".
    EXPECT_EQ(Scan("*.bak"), 0);
    EXPECT_EQ(SelectedEntries(), (Names{"a.bak", "old/notes.BAK", "deep/er/z.bak"}));
    EXPECT_EQ(Scan("*.zzz"), -1);
    // The entry this matches was selected by the first scan already; matching it again still
    // counts as success.
    EXPECT_EQ(Scan("old\\*.bak"), 0) << "backslashes are separators";
    EXPECT_EQ(runState.foundCount, 0);
}

// Deleting reads no file: what a scan meets on disk names its own entry by
// its bytes, even a dangling link or a FIFO, and warns about nothing.
TEST_F(ScanTest, DeleteTakesEveryNameOnDiskAsItsOwnEntry) {
    runState.action = ACTION_DELETE;
    runState.recurse = 1;
    pztest::MakeDirs(root_ / "src");
    ASSERT_EQ(symlink("nowhere", (root_ / "src/a\\b").c_str()), 0);
    ASSERT_EQ(mkfifo((root_ / "src/fifo").c_str(), 0644), 0);
    // "src/a/b" is what the name on disk would become if its backslash were turned into a
    // separator; it must stay unselected. "src/other" lies in the scanned folder by name but is
    // not on disk, so it stays too.
    for (const char *name : {"src/a\\b", "src/a/b", "src/fifo", "src/other"}) AddEntry(name);
    pztest::MessageCatcher catcher;
    EXPECT_EQ(Scan("src"), 0);
    EXPECT_EQ(SelectedEntries(), (Names{"src/a\\b", "src/fifo"}));
    EXPECT_TRUE(catcher.texts.empty());
    EXPECT_EQ(runState.unreadLeftOut, 0);
}

TEST_F(ScanTest, DeleteWithPatternsSelectsOnlyWantedEntries) {
    // The action is still ACTION_ADD from SetUp, so old entries are matched by names not on disk
    // under that action as well. "b*.*" then excludes "b.bak", and the word succeeds with the one
    // entry left.
    for (const char *name : {"a.bak", "b.bak"}) AddEntry(name);
    SetPatterns({{"b*.*", 'x'}});
    EXPECT_EQ(Scan("*.bak"), 0);
    EXPECT_EQ(SelectedEntries(), Names{"a.bak"});
}

TEST_F(ScanTest, StandardInputIsOneName) {
    EXPECT_EQ(Scan("-"), 0);
    EXPECT_EQ(Expand("-"), 0);
    EXPECT_EQ(FoundStored(), (Names{"-", "-"}));
    // Naming standard input twice is no clash: the check returns 0 and drops the second record,
    // bringing the count from 2 to 1.
    EXPECT_EQ(CheckDuplicates(), 0);
    EXPECT_EQ(runState.foundCount, 1);
}

TEST_F(ScanTest, EmptyNamesFailOnlyWhenPathsAreKept) {
    // The call itself returns 0; that the name came out empty is reported through runError alone,
    // which is why it is reset before the next case.
    EXPECT_EQ(AddFoundFile("//"), 0);
    EXPECT_EQ(runState.runError, ERR_INCOMPLETE);
    runState.runError = 0;
    runState.failCount = 0;
    // A file's name is the file system's: "C:" is a folder of that name.
    EXPECT_EQ(AddFoundFile("C:/"), 0);
    EXPECT_EQ(runState.runError, 0);
    EXPECT_EQ(FoundStored(), Names{"C:/"});
    ClearFound();
    EXPECT_EQ(AddFoundFile("../"), 0) << "nothing left below the root: dropped";
    EXPECT_EQ(runState.runError, 0);
    // Without paths just the part after the last "/" is kept. For "dir/" that part is empty, and
    // the folder is dropped without an error.
    runState.keepPaths = 0;
    EXPECT_EQ(AddFoundFile("/"), 0);
    EXPECT_EQ(AddFoundFile("dir/"), 0);
    EXPECT_EQ(runState.runError, 0);
    EXPECT_EQ(runState.foundCount, 0);
}

TEST_F(ScanTest, VolumeLabelIsLookedForOnceAndThereIsNone) {
    pztest::WriteFile(root_ / "a.txt", "");
    runState.volumeLabel = 1;
    EXPECT_EQ(Expand("C:"), 0) << "a bare drive stands for its label only";
    // The value goes from 1 to 2 once the label has been looked for, even though none was found.
    // It is set back to 1 below so that an ordinary word can be seen to start the search too.
    EXPECT_EQ(runState.volumeLabel, 2);
    EXPECT_EQ(runState.labelName, nullptr);
    EXPECT_EQ(runState.foundCount, 0);
    runState.volumeLabel = 1;
    EXPECT_EQ(Expand("*.txt"), 0);
    EXPECT_EQ(runState.volumeLabel, 2);
    EXPECT_EQ(FoundStored(), Names{"a.txt"});
}

TEST_F(ScanTest, ShortMemoryAnywhereInAScanLeavesNoLeak) {
    MakeSourceTree();
    pztest::WriteFile(root_ / "src/sub/c.c", "c");
    ZipEntry *old = AddEntry("src/a.c");
    runState.recurse = 1;
    runState.storeDirectories = 1;
    bool sawFailure = false;
    // A rising n moves the failing allocation along the scan, from its first steps to its later
    // ones. Rounds in which no failure shows must give the complete list.
    for (int n = 1; n <= 60; ++n) {
        runState.runError = 0;
        runState.failCount = 0;
        if (!runState.entryList) old = AddEntry("src/a.c");  // a failed run released it
        // A round that went well has marked this entry, so the mark is cleared to give each round
        // the same start. The pointer is renewed above when the entries were released, since the
        // old one would point at freed memory.
        old->selected = 0;
        ArmFault(0, n);
        int16_t r = Expand("src");
        // Disarmed at once, so that a fault not yet used up cannot strike in the clean-up or in
        // the next round's AddEntry.
        DisarmFault();
        if (r != 0 || runState.runError != 0) {
            // Never a silent loss: the word fails or the run does.
            sawFailure = true;
            EXPECT_TRUE(r == ERR_MEMORY || runState.runError == ERR_MEMORY) << n << ": " << r;
        } else {
            // "src/a.c" is absent because it selects its old entry instead of becoming a found
            // record.
            EXPECT_EQ(FoundStored(), (Names{"src/", "src/sub/", "src/sub/b.c", "src/sub/c.c"})) << n;
        }
        ClearFound();
    }
    // Without this the loop would also pass if the fault had never struck.
    EXPECT_TRUE(sawFailure);
}

}  // namespace
