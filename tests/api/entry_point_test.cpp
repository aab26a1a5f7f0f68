// The entry point's own refusals: the code and that no run (and so no
// message) starts.
#include <unistd.h>

#include <climits>

#include "api/api.h"
#include "api/entry_point.h"
#include "command_fixture.h"
#include "run_state.h"

using EntryPointRefusal = CommandTest;

TEST_F(EntryPointRefusal, RecordSizeMustBeTheRecordsOwn) {
    for (int size : {0, int(sizeof(ZipCommand)) - 1, int(sizeof(ZipCommand)) + 1, 100}) {
        command.recordSize = static_cast<int16_t>(size);
        EXPECT_EQ(PZIP(&command), ERR_ARGUMENTS) << size;
    }
    EXPECT_TRUE(catcher.texts.empty());
    EXPECT_FALSE(pztest::FileExists(dir / "out.zip"));
}

TEST_F(EntryPointRefusal, EncryptionIsRefusedWhateverElseTheRecordHolds) {
    command.encryptFlag = 1;
    command.lpszEncryptCode = "secret";
    EXPECT_EQ(PZIP(&command), ERR_ARGUMENTS);
    command.lpszZIPFile = nullptr;
    EXPECT_EQ(PZIP(&command), ERR_ARGUMENTS);
    EXPECT_TRUE(catcher.texts.empty());
}

TEST_F(EntryPointRefusal, NoArchiveNameIsNothingToDo) {
    command.lpszZIPFile = nullptr;
    EXPECT_EQ(PZIP(&command), ERR_NOTHING_TO_DO);
    EXPECT_TRUE(catcher.texts.empty());
}

TEST_F(EntryPointRefusal, EmptyArchiveNameIsRefusedAndMakesNoHiddenArchive) {
    // It once became ".zip" in the current folder.
    char *folder = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    pztest::WriteFile("a.txt", "text\n");
    command.lpszZIPFile = "";
    command.lpszItemList = "a.txt";
    int16_t code = PZIP(&command);
    const char *names[] = {"a.txt"};
    int16_t namedCode = PZIPNames(&command, names, 1);
    bool hidden = pztest::FileExists(".zip");
    ASSERT_EQ(chdir(folder), 0);
    std::free(folder);
    EXPECT_EQ(code, ERR_ARGUMENTS);
    EXPECT_EQ(namedCode, ERR_ARGUMENTS);
    EXPECT_FALSE(hidden);
}

TEST_F(EntryPointRefusal, FunctionOutsideOneToFour) {
    for (int16_t function : {int16_t(0), int16_t(5), int16_t(-1)}) {
        command.Function = function;
        EXPECT_EQ(PZIP(&command), ERR_ARGUMENTS) << function;
    }
    EXPECT_TRUE(catcher.texts.empty());
}

TEST_F(EntryPointRefusal, WordBlockThatCannotBeHad) {
    ArmFault(0, 1);
    EXPECT_EQ(PZIP(&command), ERR_MEMORY);
    EXPECT_TRUE(catcher.texts.empty());
}

TEST_F(EntryPointRefusal, MoreThanFiveHundredWords) {
    // "pzip", "-6", the archive name and 498 item words.
    std::string items(497, ' ');
    command.lpszItemList = items.c_str();
    EXPECT_EQ(PZIP(&command), ERR_ARGUMENTS);
    EXPECT_TRUE(catcher.texts.empty());
}

TEST_F(EntryPointRefusal, DirectoryThatCanBeNeitherFoundNorCreated) {
    pztest::WriteFile(dir / "plain", "a file, not a directory");
    std::string name = dir / "plain/sub/x.zip";
    command.lpszZIPFile = name.c_str();
    EXPECT_EQ(PZIP(&command), ERR_CREATE);
    EXPECT_TRUE(catcher.texts.empty());
}

TEST_F(EntryPointRefusal, NamesGivenAsWordsMustBeThere) {
    const char *names[] = {"a", nullptr};
    EXPECT_EQ(PZIPNames(&command, names, 2), ERR_ARGUMENTS);
    EXPECT_EQ(PZIPNames(&command, nullptr, 1), ERR_ARGUMENTS);
    EXPECT_EQ(PZIPNames(&command, names, -1), ERR_ARGUMENTS);
    EXPECT_TRUE(catcher.texts.empty());
}

// A host calling back into the library while a run is in progress (from a
// status callback or, as here, from its message handler) would pull the
// run's state from under it: such a call is refused.
namespace {
int16_t nestedCode = -100;
void CallBackIntoLibrary(const char *, const char *, void *) {
    ZipCommand nested = MakeRecord(nullptr);  // would be 12 if it ran
    nestedCode = PZIP(&nested);
}
}  // namespace

TEST(EntryPointReentry, CallFromInsideARunIsRefused) {
    pztest::TempDir dir;
    std::string archive = dir / "a.zip";
    ZipCommand command = MakeRecord(archive.c_str());
    command.lpszItemList = "-e";  // fails with a message while reading words
    PZIPSetMessageHandler(CallBackIntoLibrary, nullptr);
    int16_t code = PZIP(&command);
    PZIPSetMessageHandler(nullptr, nullptr);
    EXPECT_EQ(code, ERR_ARGUMENTS);
    EXPECT_EQ(nestedCode, ERR_ARGUMENTS);
    // Once the call is over a new call runs again.
    ZipCommand again = MakeRecord(nullptr);
    EXPECT_EQ(PZIP(&again), ERR_NOTHING_TO_DO);
}

TEST(EntryPointReset, StartingValuesOfTheRun) {
    runState.compressionLevel = 2;
    runState.action = ACTION_DELETE;
    runState.runError = 4;
    runState.failCount = 3;
    runState.inputHandle = 7;
    runState.logFlag = 1;
    runState.entryCount = 9;
    ResetRunState();
    EXPECT_EQ(runState.action, ACTION_ADD);
    EXPECT_EQ(runState.keepPaths, 1);
    EXPECT_EQ(runState.storeDirectories, 1);
    EXPECT_EQ(runState.showMessages, 1);
    EXPECT_EQ(runState.defaultMethod, -1);
    EXPECT_EQ(runState.compressionLevel, 6);
    EXPECT_STREQ(runState.storeSuffixes, ".Z:.zip:.zoo:.arc:.lzh:.arj");
    EXPECT_EQ(runState.recurse + runState.dosNames + runState.moveFiles + runState.includeSystemHidden +
                  runState.volumeLabel + runState.verbosity + runState.fixLevel + runState.LineEndMode,
              0);
    EXPECT_EQ(runState.afterDate, 0u);
    EXPECT_EQ(runState.foundList, nullptr);
    EXPECT_EQ(runState.foundTail, &runState.foundList);
    EXPECT_EQ(runState.entryCount, 0);
    EXPECT_EQ(runState.inputHandle, -1);
    EXPECT_EQ(runState.runError, 0);
    EXPECT_EQ(runState.failCount, 0);
    EXPECT_EQ(runState.logFlag, 1);  // outlasts the call; the entry point sets it
    runState.logFlag = 0;
}
