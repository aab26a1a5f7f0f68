// Every way the reading of the words and the checks after them end a run,
// through PZIP, with the code
// and the exact text the message handler receives.
#include "driver_fixture.h"

namespace {

// One failing run: how the record, ZIPOPT and the allocations are set up, and the single message
// it must end with. ErrorText joins message and context into the text that is compared.
struct FailureCase {
    const char *what;
    // Called on a record fresh from MakeRecord, so a row sets just what differs from it. Being a
    // plain function pointer, it takes lambdas without captures.
    void (*fill)(ZipCommand &);
    const char *zipopt;      // null: unset
    // Counts allocations from the moment ArmFault is called, the first being 1. What a number hits
    // depends on the words read before it: with ZIPOPT unset, 2 is the copy of the archive name;
    // with "-r" there, 2 is the copy of ZIPOPT and 3 the merged vector. A new allocation early in
    // the run shifts these numbers.
    int32_t failAllocation;  // 0: none
    int16_t code;
    const char *message;
    const char *context;
};

const FailureCase failureCases[] = {
    {"ZIPOPT cannot be copied", [](ZipCommand &) {}, "-r", 2, ERR_MEMORY, "Out of memory",
     "Can't get memory for arguments"},
    {"merged vector cannot be had", [](ZipCommand &) {}, "-r", 3, ERR_MEMORY, "Out of memory",
     "Can't get memory for arguments"},
    {"pattern array cannot be had",
     [](ZipCommand &c) {
         // Number 2 is the pattern array here and the archive name in the next row, so the array
         // is asked for before the name is copied. The context text tells the two apart.
         c.includeOnlyFollowingFlag = 1;
         c.lpszIncludeFollowing = "*.c";
     },
     nullptr, 2, ERR_MEMORY, "Out of memory", "was creating pattern list"},
    {"archive name cannot be copied", [](ZipCommand &) {}, nullptr, 2, ERR_MEMORY, "Out of memory",
     "was processing arguments"},
    {"temporary directory cannot be copied",
     [](ZipCommand &c) {
         // The directory is read ahead of the archive name, so its copy is now allocation 2. Both
         // copies report the same context, so the message alone does not show which of them
         // failed.
         c.pathForTempFlag = 1;
         c.lpszTempPath = "/tmp";
     },
     nullptr, 2, ERR_MEMORY, "Out of memory", "was processing arguments"},
    {"b after the archive name", [](ZipCommand &c) { c.lpszItemList = "-b"; }, nullptr, 0, ERR_ARGUMENTS,
     "Invalid command arguments", "use -b before zip file name"},
    {"an action in ZIPOPT and in the record", [](ZipCommand &c) { c.Function = PZIP_UPDATE; }, "-u", 0,
     ERR_ARGUMENTS, "Invalid command arguments", "specify just one action"},
    {"a second action among the items",
     [](ZipCommand &c) {
         c.Function = PZIP_FRESHEN;
         c.lpszItemList = "-d";
     },
     nullptr, 0, ERR_ARGUMENTS, "Invalid command arguments", "specify just one action"},
    {"e", [](ZipCommand &c) { c.lpszItemList = "-e"; }, nullptr, 0, ERR_ARGUMENTS,
     "Invalid command arguments", "encryption not supported"},
    {"a second t",
     [](ZipCommand &c) {
         // The date is a good one, January 1 1999, so the first -t passes and the second is what
         // ends the run.
         c.afterDateFlag = 1;
         c.lpszDate = "010199";
         c.lpszItemList = "-t";
     },
     nullptr, 0, ERR_ARGUMENTS, "Invalid command arguments", "can only have one -t"},
    {"i with no names to add",
     [](ZipCommand &c) {
         // No item words are set, so the pattern has nothing to pick from. Update and freshen
         // accept the same record, which IncludeAllowedWithoutNamesForUpdateAndFreshen checks.
         c.includeOnlyFollowingFlag = 1;
         c.lpszIncludeFollowing = "*.c";
     },
     nullptr, 0, ERR_ARGUMENTS, "Invalid command arguments", "nothing to select from"},
    {"x with no names to delete",
     [](ZipCommand &c) {
         c.Function = PZIP_DELETE;
         c.excludeFollowingFlag = 1;
         c.lpExludeFollowing = "*.c";
     },
     nullptr, 0, ERR_ARGUMENTS, "Invalid command arguments", "nothing to select from"},
    {"negative level gives the letter -", [](ZipCommand &c) { c.compFactor = -1; }, nullptr, 0,
     ERR_ARGUMENTS, "Invalid command arguments", "no such option: -"},
    {"unknown letter among the items", [](ZipCommand &c) { c.lpszItemList = "-y"; }, nullptr, 0,
     ERR_ARGUMENTS, "Invalid command arguments", "no such option: y"},
    {"lone dash for the b directory",
     [](ZipCommand &c) {
         c.pathForTempFlag = 1;
         c.lpszTempPath = "-";
     },
     nullptr, 0, ERR_ARGUMENTS, "Invalid command arguments", "invalid path"},
    {"lone dash for the date",
     [](ZipCommand &c) {
         // A lone dash has its own text, "invalid time", so it is told apart from the words below,
         // which fail as dates.
         c.afterDateFlag = 1;
         c.lpszDate = "-";
     },
     nullptr, 0, ERR_ARGUMENTS, "Invalid command arguments", "invalid time"},
    {"month 13",
     [](ZipCommand &c) {
         // Read as month, day and year: 13, 01, 99. Day and year are good, so the month alone
         // causes the refusal.
         c.afterDateFlag = 1;
         c.lpszDate = "130199";
     },
     nullptr, 0, ERR_ARGUMENTS, "Invalid command arguments", "invalid date entered for -t option"},
    {"day 0",
     [](ZipCommand &c) {
         c.afterDateFlag = 1;
         c.lpszDate = "010099";
     },
     nullptr, 0, ERR_ARGUMENTS, "Invalid command arguments", "invalid date entered for -t option"},
    {"seven characters",
     [](ZipCommand &c) {
         // The first six characters, 010199, are a good date; the length alone makes it fail.
         c.afterDateFlag = 1;
         c.lpszDate = "0101999";
     },
     nullptr, 0, ERR_ARGUMENTS, "Invalid command arguments", "invalid date entered for -t option"},
    {"n as the last word", [](ZipCommand &c) { c.lpszItemList = "-n"; }, nullptr, 0, ERR_ARGUMENTS,
     "Invalid command arguments", "missing suffix list"},
    {"delete with m",
     [](ZipCommand &c) {
         c.Function = PZIP_DELETE;
         c.deleteOriginalFlag = 1;
     },
     nullptr, 0, ERR_ARGUMENTS, "Invalid command arguments", "invalid option(s) used with -d"},
    {"delete with 0 from ZIPOPT", [](ZipCommand &c) { c.Function = PZIP_DELETE; },
     "-0", 0, ERR_ARGUMENTS, "Invalid command arguments", "invalid option(s) used with -d"},
    {"lone dash where the archive name is expected", [](ZipCommand &) {}, "-", 0, ERR_ARGUMENTS,
     "Invalid command arguments", "missing zip file name"},
    {"words that end before an archive name", [](ZipCommand &) {}, "-b", 0, ERR_ARGUMENTS,
     "Invalid command arguments", "missing zip file name"},
};

}  // namespace

using OptionFailures = EngineTest;

TEST_F(OptionFailures, CodeAndExactMessage) {
    for (const FailureCase &c : failureCases) {
        SCOPED_TRACE(c.what);
        command = MakeRecord(archive.c_str());
        c.fill(command);
        // The environment outlives a row, so a row without ZIPOPT has to unset it. Otherwise the
        // "-r" of an earlier row would be merged into its words and shift the allocation count.
        if (c.zipopt)
            setenv("ZIPOPT", c.zipopt, 1);
        else
            unsetenv("ZIPOPT");
        catcher.texts.clear();
        catcher.captions.clear();
        // Armed last and disarmed right after the run, so the count starts with the run's own
        // allocations and nothing armed reaches the next row.
        ArmFault(0, c.failAllocation);
        int16_t code = PZIP(&command);
        DisarmFault();
        EXPECT_EQ(code, c.code);
        // Comparing the whole vector also demands that no warning comes along with the error.
        EXPECT_EQ(catcher.texts, std::vector<std::string>{ErrorText(c.message, c.context)});
        EXPECT_EQ(catcher.captions, std::vector<std::string>{"Pelkorn ZIP Alert"});
        EXPECT_FALSE(pztest::FileExists(archive));
    }
}

TEST_F(OptionFailures, QuietRecordShowsNothingButKeepsTheCode) {
    command.quietFlag = 1;
    // The same word as in the "e" row of the table, so the message held back here is one known to
    // appear when the record is not quiet.
    command.lpszItemList = "-e";
    EXPECT_EQ(PZIP(&command), ERR_ARGUMENTS);
    EXPECT_TRUE(catcher.texts.empty());
}

TEST_F(OptionFailures, UnmatchedNameIsOnlyAWarning) {
    command.lpszItemList = missing.c_str();
    // The code is left unchecked: the test is about the message, whatever the run returns when no
    // name matches.
    PZIP(&command);
    ASSERT_FALSE(catcher.texts.empty());
    EXPECT_EQ(catcher.texts[0], "Pelkorn warning: name not matched: " + missing);
    EXPECT_EQ(catcher.captions[0], "Pelkorn ZIP Alert");
}

// Failures the checks after the words produce, shown on the settings the
// record's words give.
TEST_F(OptionFailures, ChecksAfterTheWords) {
    command.lpszItemList = "-n";
    // Reading succeeds although -n still waits for its list. The gap is noticed once the words
    // have run out, in CheckSettingsAfterWords, whose outcome is read from runError.
    ASSERT_EQ(ReadRecordWords(), 0);
    CheckSettingsAfterWords();
    EXPECT_EQ(runState.runError, ERR_ARGUMENTS);
    EXPECT_EQ(catcher.texts, std::vector<std::string>{ErrorText("Invalid command arguments", "missing suffix list")});

    // Record flags and item words reach the same check: moving, recursion, a comment, -0 and -c
    // are all refused beside delete.
    void (*deleteWith[])(ZipCommand &) = {
        [](ZipCommand &c) { c.deleteOriginalFlag = 1; },
        [](ZipCommand &c) { c.recurseFlag = 1; },
        [](ZipCommand &c) {
            c.addCommentFlag = 1;
            c.lpszComment = "text";
        },
        [](ZipCommand &c) { c.lpszItemList = "-0"; },
        [](ZipCommand &c) { c.lpszItemList = "-c"; },
    };
    for (auto fill : deleteWith) {
        // A fresh record drops the option set in the pass before; otherwise a later case could
        // fail because of an earlier one.
        command = MakeRecord(archive.c_str());
        command.Function = PZIP_DELETE;
        fill(command);
        catcher.texts.clear();
        ASSERT_EQ(ReadRecordWords(), 0);
        CheckSettingsAfterWords();
        EXPECT_EQ(runState.runError, ERR_ARGUMENTS);
        ASSERT_FALSE(catcher.texts.empty());
        // Just the last message is compared here; the "delete with m" row of the table holds a run
        // to exactly one.
        EXPECT_EQ(catcher.texts.back(), ErrorText("Invalid command arguments", "invalid option(s) used with -d"));
    }
}
