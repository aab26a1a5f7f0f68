// The settings the option letters and words produce, and the checks made on
// them once every word is read.
#include "driver_fixture.h"

using OptionSettings = EngineTest;

// Sets many record fields at once and reads back what their letters leave in runState, which
// ReadRecordWords fills. Some settings run the other way from their flag: noDirectoryNamesFlag
// clears keepPaths, noDirectoryEntriesFlag clears storeDirectories and quietFlag clears
// showMessages.
TEST_F(OptionSettings, LettersOfTheRecord) {
    command.Function = PZIP_UPDATE;
    // Level 0 means store, so it shows in two places: defaultMethod and compressionLevel both
    // become 0.
    command.compFactor = 0;
    command.deleteOriginalFlag = command.noDirectoryNamesFlag = command.recurseFlag = 1;
    command.fixFlag = command.fixHarderFlag = command.growExistingFlag = 1;
    command.convertLFtoCRLFFlag = command.dosifyFlag = command.quietFlag = 1;
    command.oldAsLatestFlag = command.noDirectoryEntriesFlag = command.includeSysHiddenFlag = 1;
    command.includeVolumeFlag = 1;
    command.addCommentFlag = 1;
    command.lpszComment = "note";
    ASSERT_EQ(ReadRecordWords(), 0);
    EXPECT_EQ(runState.action, ACTION_UPDATE);
    EXPECT_EQ(runState.defaultMethod, 0);
    EXPECT_EQ(runState.compressionLevel, 0);
    EXPECT_EQ(runState.moveFiles, 1);
    EXPECT_EQ(runState.keepPaths, 0);
    EXPECT_EQ(runState.recurse, 1);
    EXPECT_EQ(runState.fixLevel, 3);  // -F and -FF
    EXPECT_EQ(runState.growInPlace, 1);
    EXPECT_EQ(runState.LineEndMode, 1);
    EXPECT_EQ(runState.dosNames, 1);
    EXPECT_EQ(runState.showMessages, 0);
    EXPECT_EQ(runState.oldAsLatest, 1);
    EXPECT_EQ(runState.storeDirectories, 0);
    EXPECT_EQ(runState.includeSystemHidden, 1);
    EXPECT_EQ(runState.volumeLabel, 1);
    EXPECT_EQ(runState.replaceComment, 1);
    EXPECT_STREQ(runState.callerComment, "note");
    // The archive name was read and no item word came after it; with one, the state would be
    // NAMES_READING.
    EXPECT_EQ(runState.nameState, NAMES_ARCHIVE_READ);
}

TEST_F(OptionSettings, LettersOnlyZipoptCanGive) {
    // One word may hold several letters. The letters @ and p have no expectation of their own; the
    // code 0 shows that they are accepted.
    setenv("ZIPOPT", "-vvcT@p -q", 1);
    ASSERT_EQ(ReadRecordWords(), 0);
    EXPECT_EQ(runState.verbosity, 1);  // two v, then q takes one back
    EXPECT_EQ(runState.showMessages, 0);
    EXPECT_EQ(runState.commentEntries, 1);
    EXPECT_EQ(runState.testArchive, 1);
}

TEST_F(OptionSettings, LevelTenIsLevelOneThenStore) {
    // The level reaches the reader as letters of a word: 10 is read as 1, then as 0, and the last
    // one stands. In the same way a level of -1 is refused as the letter "-".
    command.compFactor = 10;
    ASSERT_EQ(ReadRecordWords(), 0);
    EXPECT_EQ(runState.compressionLevel, 0);
    EXPECT_EQ(runState.defaultMethod, 0);
}

TEST_F(OptionSettings, HelpLettersBeforeTheArchiveTakeTheirSecondEffect) {
    // Together the two words clear keepPaths and set moveFiles. Neither ends the reading, so the
    // archive name is still taken from the word after them.
    setenv("ZIPOPT", "-h -L", 1);
    command.quietFlag = 1;
    ASSERT_EQ(ReadRecordWords(), 0);
    EXPECT_EQ(runState.keepPaths, 0);
    EXPECT_EQ(runState.moveFiles, 1);
    EXPECT_STREQ(runState.archiveName, archive.c_str());
}

TEST_F(OptionSettings, HelpLetterAfterTheArchiveKeepsTheRun) {
    // Here the letter comes after the archive name, where it still clears keepPaths and leaves the
    // name already read alone.
    command.lpszItemList = "-?";
    command.quietFlag = 1;
    ASSERT_EQ(ReadRecordWords(), 0);
    EXPECT_STREQ(runState.archiveName, archive.c_str());
    EXPECT_EQ(runState.keepPaths, 0);
}

TEST_F(OptionSettings, SuffixListWithASpaceTakesTheArchiveWord) {
    command.dontCompressTheseSuffixesFlag = 1;
    // The space splits the value into two words. -n takes ".gz", the bare word "other.zip" then
    // fills the place of the archive, and the record's own archive name, coming third, counts as
    // an item.
    command.lpszStoreSuffixes = ".gz other.zip";
    command.quietFlag = 1;
    ASSERT_EQ(ReadRecordWords(), 0);
    EXPECT_STREQ(runState.storeSuffixes, ".gz");
    EXPECT_STREQ(runState.archiveName, "other.zip");
    EXPECT_EQ(runState.nameState, NAMES_READING);  // the record's archive name became a name
}

TEST_F(OptionSettings, TempPathArrivesWithSlashes) {
    command.pathForTempFlag = 1;
    // The backslash becomes a slash on the way in, and tempPathGiven is set along with the
    // directory.
    command.lpszTempPath = "C:\\TMP";
    command.quietFlag = 1;
    ASSERT_EQ(ReadRecordWords(), 0);
    EXPECT_STREQ(runState.tempDirectory, "C:/TMP");
    EXPECT_EQ(runState.tempPathGiven, 1);
}

TEST_F(OptionSettings, IncludeAllowedWithoutNamesForUpdateAndFreshen) {
    // The record is reused, so just Function changes between the passes. The catcher is not
    // cleared, so the second pass would also show a message left by the first.
    for (int16_t function : {int16_t(PZIP_UPDATE), int16_t(PZIP_FRESHEN)}) {
        command.Function = function;
        command.includeOnlyFollowingFlag = 1;
        command.lpszIncludeFollowing = "*.c";
        EXPECT_EQ(ReadRecordWords(), 0) << function;
        EXPECT_EQ(runState.nameState, NAMES_PATTERNS);
        EXPECT_TRUE(catcher.texts.empty());
    }
}

TEST_F(OptionSettings, PatternListFollowsTheKindOfEveryDashWord) {
    // The words come in the order name, -r, name, -i, *.c, *.h, -x, *.o. A dash word sets the kind
    // for the words after it, which gives i, i, x. The string has to outlive the reading, as the
    // record holds a bare pointer to its text.
    std::string items = missing + " -r " + missing;
    command.lpszItemList = items.c_str();
    command.includeOnlyFollowingFlag = 1;
    command.lpszIncludeFollowing = "*.c *.h";
    command.excludeFollowingFlag = 1;
    command.lpExludeFollowing = "*.o";
    command.quietFlag = 1;
    ASSERT_EQ(ReadRecordWords(), 0);
    // Item words after "-r" are no patterns (no i or x in it); three
    // patterns follow -i and -x.
    ASSERT_EQ(runState.patternCount, 3);
    // Of the three patterns, the two after -i are counted here and the one after -x is not.
    EXPECT_EQ(runState.includeCount, 2);
    EXPECT_EQ(runState.patternList[0].kind, 'i');
    EXPECT_EQ(runState.patternList[1].kind, 'i');
    EXPECT_EQ(runState.patternList[2].kind, 'x');
    EXPECT_EQ(runState.nameState, NAMES_PATTERNS);
}

TEST_F(OptionSettings, AnItemWordWithXSetsTheKind) {
    // "-xr" does two things: x makes the words after it exclude patterns and r turns recursion on.
    // The name in front of it stays a name, so patternCount is 1.
    std::string items = missing + " -xr *.o";
    command.lpszItemList = items.c_str();
    command.quietFlag = 1;
    ASSERT_EQ(ReadRecordWords(), 0);
    ASSERT_EQ(runState.patternCount, 1);
    EXPECT_EQ(runState.patternList[0].kind, 'x');
    EXPECT_EQ(runState.recurse, 1);
}

using SettingsChecks = EngineTest;

// The list is dropped when its whole text is one separator, ";" or ":", and at level 9 even when
// it names a real suffix. "::" is two characters long and is kept.
TEST_F(SettingsChecks, SuffixListDroppedAtLevelNineOrWhenASeparatorAlone) {
    struct Case {
        int16_t level;
        const char *suffixes;
        bool kept;
    } cases[] = {{6, ".gz", true}, {9, ".gz", false}, {6, ";", false}, {6, ":", false}, {6, "::", true}};
    for (const Case &c : cases) {
        command = MakeRecord(archive.c_str());
        command.compFactor = c.level;
        command.dontCompressTheseSuffixesFlag = 1;
        command.lpszStoreSuffixes = c.suffixes;
        ASSERT_EQ(ReadRecordWords(), 0);
        CheckSettingsAfterWords();
        EXPECT_EQ(runState.runError, 0);
        // A dropped list is a null pointer, not an empty text.
        if (c.kept)
            EXPECT_STREQ(runState.storeSuffixes, c.suffixes);
        else
            EXPECT_EQ(runState.storeSuffixes, nullptr) << c.suffixes << " at " << c.level;
    }
}

// The warning comes where the action works on what an archive already holds: update, freshen,
// delete, or an add that grows it. A plain add may start a new archive and stays silent. The
// warning does not stop the run, as runError stays 0.
TEST_F(SettingsChecks, MissingOrEmptyArchiveWarnsUnlessPlainAdd) {
    struct Case {
        int16_t function;
        int16_t grow;
        bool warns;
    } cases[] = {{PZIP_ADD, 0, false}, {PZIP_ADD, 1, true}, {PZIP_UPDATE, 0, true},
                 {PZIP_FRESHEN, 0, true}, {PZIP_DELETE, 0, true}};
    for (const Case &c : cases) {
        command = MakeRecord(archive.c_str());
        command.Function = c.function;
        command.growExistingFlag = c.grow;
        catcher.texts.clear();
        ASSERT_EQ(ReadRecordWords(), 0);
        CheckSettingsAfterWords();
        EXPECT_EQ(runState.runError, 0);
        // Stays empty for a row that must not warn, so a message of any kind fails that row.
        std::vector<std::string> expected;
        if (c.warns) expected.push_back("Pelkorn warning: " + archive + " not found or empty");
        EXPECT_EQ(catcher.texts, expected) << c.function << " grow " << c.grow;
    }
}

// The directory is the archive name cut before its last slash, "dir/sub/a.zip" giving "dir/sub". A
// name without a separator leaves tempDirectory null.
TEST_F(SettingsChecks, TempDirectoryTakenFromTheArchiveName) {
    struct Case {
        const char *archive;
        const char *directory;  // null: none
    } cases[] = {
        {"dir/sub/a.zip", "dir/sub"}, {"C:\\ARC\\a.zip", "C:/ARC"}, {"/a.zip", ""},
        {"a.zip", nullptr},
    };
    for (const Case &c : cases) {
        // The release goes first: runState still holds allocated text from the pass before, and a
        // reset ahead of it would lose the pointers.
        ReleaseRunLeftovers();
        ResetRunState();
        runState.showMessages = 0;
        // MakeArchiveName has turned backslashes into slashes before the checks see the name,
        // which is why "C:\ARC\a.zip" gives "C:/ARC".
        runState.archiveName = MakeArchiveName(c.archive);
        CheckSettingsAfterWords();
        EXPECT_EQ(runState.runError, 0);
        if (c.directory)
            EXPECT_STREQ(runState.tempDirectory, c.directory) << c.archive;
        else
            EXPECT_EQ(runState.tempDirectory, nullptr) << c.archive;
    }
    // The engine's name has slashes only; the colon rule still serves a
    // drive name given raw.
    ReleaseRunLeftovers();
    ResetRunState();
    // CopyText passes the name on as it stands. It has no slash, so the cut falls after the colon,
    // which is kept: "C:" still names a drive, where "C" would be an ordinary directory.
    runState.archiveName = CopyText("C:a.zip");
    CheckSettingsAfterWords();
    EXPECT_STREQ(runState.tempDirectory, "C:");
    ReleaseRunLeftovers();
    ResetRunState();
    // Put in raw, a backslash counts as a separator too, and like a slash it is left out of the
    // result.
    runState.archiveName = CopyText("back\\slash.zip");
    CheckSettingsAfterWords();
    EXPECT_STREQ(runState.tempDirectory, "back");
}

TEST_F(SettingsChecks, GivenTempDirectoryIsKept) {
    // Without a given directory the checks would take one from the archive name, which the next
    // test relies on.
    command.pathForTempFlag = 1;
    command.lpszTempPath = "/elsewhere";
    ASSERT_EQ(ReadRecordWords(), 0);
    CheckSettingsAfterWords();
    EXPECT_STREQ(runState.tempDirectory, "/elsewhere");
}

TEST_F(SettingsChecks, TempDirectoryCopyThatCannotBeHad) {
    ASSERT_EQ(ReadRecordWords(), 0);
    // Armed after the reading, so allocation 1 is the copy of the directory taken from the archive
    // name, not one made while the words are read.
    ArmFault(0, 1);
    CheckSettingsAfterWords();
    DisarmFault();
    EXPECT_EQ(runState.runError, ERR_MEMORY);
    EXPECT_EQ(catcher.texts, std::vector<std::string>{ErrorText("Out of memory", "was processing arguments")});
}
