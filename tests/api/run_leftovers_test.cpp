// Whatever a run still holds when the engine returns is released by the
// entry point (the sanitizer build shows any leak).
#include "api/api.h"
#include "api/entry_point.h"
#include "command_fixture.h"
#include "driver/options.h"
#include "platform/memory.h"
#include "run_state.h"

// Fills the global run state, by hand in the first two tests and through failing PZIP calls in the
// third, to exercise the release at the end of a run. The first two start from ResetRunState, so
// each pointer they check was set by the test itself, then call ReleaseRunLeftovers directly. The
// third reaches it only through PZIP and checks no field.
TEST(RunLeftovers, EverythingHeldIsReleased) {
    ResetRunState();
    runState.archiveName = CopyText("a.zip");
    runState.tempName = CopyText("_Zxxxxxx");
    runState.tempDirectory = CopyText("dir");
    runState.archiveComment = CopyText("old comment");
    runState.sortedEntries = static_cast<ZipEntry **>(AllocZeroed(4 * sizeof(ZipEntry *)));
    runState.patternList = static_cast<PatternEntry *>(AllocZeroed(2 * sizeof(PatternEntry)));
    runState.patternList[0].pattern = CopyText("*.c");
    // A string literal, not an allocation: the release has to free slot 0's copy and leave this
    // one alone.
    runState.patternList[1].pattern = const_cast<char *>("");  // the shared empty name
    runState.patternCount = 2;
    ReleaseRunLeftovers();
    EXPECT_EQ(runState.archiveName, nullptr);
    EXPECT_EQ(runState.tempName, nullptr);
    EXPECT_EQ(runState.tempDirectory, nullptr);
    EXPECT_EQ(runState.archiveComment, nullptr);
    EXPECT_EQ(runState.sortedEntries, nullptr);
    EXPECT_EQ(runState.patternList, nullptr);
    EXPECT_EQ(runState.patternCount, 0);
}

// Two fields here share a pointer with another owner: archiveComment points at the caller's static
// array, which was never allocated, and tempName equals archiveName, so freeing both would free
// one block twice.
TEST(RunLeftovers, CallerCommentAndGrowingNameAreNotReleasedTwice) {
    ResetRunState();
    static char callerText[] = "caller's";
    runState.callerComment = callerText;
    runState.archiveComment = callerText;
    runState.archiveName = CopyText("a.zip");
    runState.tempName = runState.archiveName;
    ReleaseRunLeftovers();
    EXPECT_EQ(runState.archiveComment, nullptr);
    EXPECT_EQ(runState.tempName, nullptr);
}

// Many calls, each failing somewhere else, leave nothing behind.
TEST_F(CommandTest, RepeatedFailingCallsLeakNothing) {
    setenv("ZIPOPT", "-r", 1);
    command.quietFlag = 1;
    command.includeOnlyFollowingFlag = 1;
    command.lpszIncludeFollowing = "*.c *.h";
    std::string items = dir / "missing";
    command.lpszItemList = items.c_str();
    command.pathForTempFlag = 1;
    command.lpszTempPath = "/tmp";
    // Round 0 arms no fault; rounds 1 to 8 fail that allocation of the call. The code is not
    // checked.
    for (int failAllocation = 0; failAllocation <= 8; ++failAllocation) {
        ArmFault(0, failAllocation);
        PZIP(&command);
        DisarmFault();
    }
    for (const char *extra : {"-e", "-b", "-y", "-t"}) {
        std::string list = items + " " + extra;
        command.lpszItemList = list.c_str();
        EXPECT_EQ(PZIP(&command), ERR_ARGUMENTS) << extra;
    }
}
