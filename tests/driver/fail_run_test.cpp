// FailRun: only the first failure of a run acts; it shows and logs once,
// removes a temporary archive, makes a grown archive whole, and releases the
// run's names. Warnings and the texts of the codes.
#include <sys/stat.h>

#include "archive/archive.h"
#include "driver/driver.h"
#include "driver_fixture.h"
#include "platform/file_ops.h"

// Calls the failure routines directly on a hand-made runState instead of going through PZIP. Each
// test sets only the fields its case needs, fails the run, then reads back runState, the disk and
// the messages the catcher collected.
class FailRunTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // runState outlives a single test, so runError and failCount must start from zero here;
        // otherwise the first failure of a test could count as a later one.
        ResetRunState();
    }
};

TEST_F(FailRunTest, OnlyTheFirstFailureActs) {
    FailRun(ERR_READ, "first.txt");
    FailIncomplete("second");
    FailRun(ERR_MEMORY, "third");
    // The code and the message stay those of the first call, while failCount goes on counting:
    // three calls give 3, but one text and one caption.
    EXPECT_EQ(runState.runError, ERR_READ);
    EXPECT_EQ(runState.failCount, 3);
    EXPECT_EQ(catcher.texts, std::vector<std::string>{"ZIP error: Input file read failure (first.txt)\n"});
    EXPECT_EQ(catcher.captions, std::vector<std::string>{"Pelkorn ZIP Alert"});
}

TEST_F(FailRunTest, IncompleteIsSeventeen) {
    FailIncomplete("was deflating");
    EXPECT_EQ(runState.runError, ERR_INCOMPLETE);
    EXPECT_EQ(catcher.texts, std::vector<std::string>{"ZIP error: Could not complete operation (was deflating)\n"});
}

TEST_F(FailRunTest, QuietShowsNothing) {
    // Only the message is suppressed; the error code is still recorded for the caller.
    runState.showMessages = 0;
    FailRun(ERR_WRITE, "x");
    EXPECT_EQ(runState.runError, ERR_WRITE);
    EXPECT_TRUE(catcher.texts.empty());
}

TEST_F(FailRunTest, RemovesTheTemporaryArchiveAndKeepsTheOldOne) {
    pztest::WriteFile(archive, "old archive");
    std::string temp = dir / "_Zabcdef";
    // The names are given as CopyText copies because FailRun releases them and leaves null
    // pointers behind.
    runState.archiveName = CopyText(archive.c_str());
    runState.tempDirectory = CopyText(dir.path().c_str());
    runState.tempName = CopyText(temp.c_str());
    runState.outputFile = OpenStream(temp.c_str(), "wb");
    ASSERT_NE(runState.outputFile, nullptr);
    WriteStream("partial", 7, runState.outputFile);
    FailRun(ERR_WRITE, temp.c_str());
    EXPECT_FALSE(pztest::FileExists(temp));
    EXPECT_EQ(pztest::ReadFile(archive), "old archive");
    EXPECT_EQ(runState.tempName, nullptr);
    EXPECT_EQ(runState.outputFile, nullptr);
    EXPECT_EQ(runState.archiveName, nullptr);
    EXPECT_EQ(runState.tempDirectory, nullptr);
}

// Growing in place: the directory goes right after the last completed entry
// and the file ends with the end record, whatever was written past it.
TEST_F(FailRunTest, GrownArchiveIsPutBackByteForByte) {
    // Entries up to 20, then the old directory and end record; the run has
    // written new data over them and past the old end, some of it still in
    // the stream's buffer.
    std::string content = std::string(20, 'E') + std::string(30, 'D');
    pztest::WriteFile(archive, content);
    runState.archiveName = CopyText(archive.c_str());
    // The same pointer, not a second copy, is the mark of an archive grown in place. Both fields
    // must end null although there is only one buffer to release.
    runState.tempName = runState.archiveName;
    runState.outputFile = OpenStream(archive.c_str(), "r+b");
    ASSERT_NE(runState.outputFile, nullptr);
    runState.centralStart = 20;
    // The tail has to be kept before anything is written at offset 20, since the writes below
    // destroy the only other copy of the old directory.
    ASSERT_EQ(KeepArchiveTail(runState.outputFile), 0);
    ASSERT_EQ(SeekStream(runState.outputFile, 20, SEEK_SET), 0);
    std::string written(200, 'N');
    ASSERT_EQ(WriteStream(written.data(), written.size(), runState.outputFile), written.size());
    ASSERT_EQ(FlushStream(runState.outputFile), 0);
    // The file is now 220 bytes long (20 + 200) with 8 more waiting in the stream. To get back to
    // the original 50, the tail must be rewritten, the file cut, and the buffered bytes must not
    // land after that.
    ASSERT_EQ(WriteStream("buffered", 8, runState.outputFile), 8u);
    FailRun(ERR_WRITE, "grown");
    EXPECT_EQ(runState.tempName, nullptr);
    EXPECT_EQ(runState.outputFile, nullptr);
    EXPECT_EQ(runState.archiveName, nullptr);
    EXPECT_EQ(runState.growTail, nullptr);
    EXPECT_EQ(pztest::ReadFile(archive), content);
}

TEST_F(FailRunTest, ArchiveNamedTwiceIsNeverTakenForATemporaryFile) {
    pztest::WriteFile(archive, "keep me");
    runState.archiveName = CopyText(archive.c_str());
    // Comparing pointers alone would see two different names here and delete the user's archive as
    // if it were a temporary file.
    runState.tempName = CopyText(archive.c_str());  // a separate buffer, same file
    FailRun(ERR_WRITE, "x");  // outputFile already gone: nothing is written
    EXPECT_EQ(pztest::ReadFile(archive), "keep me");
    EXPECT_EQ(runState.tempName, nullptr);
}

TEST_F(FailRunTest, StructureErrorLeavesTheLists) {
    ZipEntry entry = {};
    FoundFile found = {};
    // Both list heads point at locals of this test, so a FailRun that released the lists on this
    // code would free stack memory.
    runState.entryList = &entry;
    runState.entryCount = 1;
    runState.foundList = &found;
    runState.foundCount = 1;
    runState.archiveName = CopyText("a.zip");
    FailRun(ERR_STRUCTURE, "a.zip");
    EXPECT_EQ(runState.entryList, &entry);
    EXPECT_EQ(runState.foundList, &found);
    EXPECT_EQ(runState.archiveName, nullptr);
    // Unhook the locals before they go out of scope: TearDown runs after this body and calls
    // ReleaseRunLeftovers.
    runState.entryList = nullptr;
    runState.entryCount = 0;
    runState.foundList = nullptr;
    runState.foundCount = 0;
}

TEST_F(FailRunTest, LongContextIsShownSafely) {
    std::string context(6000, 'n');
    FailRun(ERR_READ, context.c_str());
    ASSERT_EQ(catcher.texts.size(), 1u);
    // Only the start of the text is compared, so the test does not fix how much of the 6000
    // characters is shown.
    EXPECT_EQ(catcher.texts[0].rfind("ZIP error: Input file read failure (nnnn", 0), 0u);
}

TEST_F(FailRunTest, WarningsAreShownOnlyWithMessagesOn) {
    Warn("name not matched: ", "x.c");
    Warn("zip file empty", "");
    runState.showMessages = 0;
    Warn("hidden", "");
    EXPECT_EQ(catcher.texts, (std::vector<std::string>{"Pelkorn warning: name not matched: x.c",
                                                       "Pelkorn warning: zip file empty"}));
    // A warning leaves the run's state alone, so a later FailRun still counts as the first
    // failure.
    EXPECT_EQ(runState.runError, 0);
    EXPECT_EQ(runState.failCount, 0);
}

TEST(CodeTexts, MessageAndResponseOfEveryCode) {
    // The index is the code: 0 and 1 have no text, and 17 is the one FailIncomplete sets.
    const char *messages[] = {"", "", "Unexpected end of zip file", "Zip file structure invalid", "Out of memory",
                              "Internal logic error", "Entry too big to split", "Invalid comment format",
                              "Zip file invalid or insufficient memory", "Interrupted", "Temporary file failure",
                              "Input file read failure", "Nothing to do!", "Missing or empty zip file",
                              "Output file write failure", "Could not create output file",
                              "Invalid command arguments", "Could not complete operation",
                              "File not found or no read permission"};
    for (int16_t code = 0; code <= 18; ++code) {
        EXPECT_STREQ(ErrorMessage(code), messages[code]) << code;
        // ERR_WRITE is the one code whose two texts differ; its longer response is checked after
        // the loop.
        if (code != ERR_WRITE) {
            EXPECT_STREQ(ResponseText(code), messages[code]) << code;
        }
    }
    EXPECT_STREQ(ResponseText(ERR_WRITE), "Output file write failure, possible disk full");
    // Codes just outside the table, 19 above and -1 below, give an empty string rather than a read
    // past its ends.
    EXPECT_STREQ(ErrorMessage(19), "");
    EXPECT_STREQ(ResponseText(-1), "");
}
