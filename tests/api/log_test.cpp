// The bytes of the diagnostic log.
#include <cstdio>

#include "api/api.h"
#include "command_fixture.h"
#include "driver/driver.h"
#include "run_state.h"

namespace {

// Builds the text a call should leave in the log and compares it byte for byte with the file in
// the fixture's directory. IncomingBlock renders the record, using Reference for its pointers, and
// the tests add the response line and, for a failed run, the error line. Pointers are logged as
// addresses, so the expected block must come from the very record passed, holding the same values.
// Tests that call FailRun or LogResponse directly turn runState.logFlag on themselves and off
// again, because the flag outlasts a call.
std::string Reference(const void *pointer) {
    char text[64];
    std::snprintf(text, sizeof text, "%#08lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pointer)));
    return text;
}

// Does nothing; it only gives the record a callback address that is not null.
void Status(const char *, int32_t, void *) {}

// The incoming block for a record, field by field.
std::string IncomingBlock(const ZipCommand &c) {
    // The space before the line end belongs to the format: compFactor -3 gives "compFactor: -3
    // \r\n".
    auto number = [](const char *label, int value) {
        return std::string(label) + ": " + std::to_string(value) + " \r\n";
    };
    auto reference = [](const char *label, const void *value) {
        return std::string(label) + ": " + Reference(value) + " \r\n";
    };
    // The tests compare the whole block, so the order of the fields counts as much as their
    // values. recordSize and logFlag have no line in it.
    std::string block = "\r\n--- ZIP Command, Incoming Values ---\r\n";
    block += number("Function", c.Function);
    block += reference("lpszZIPFile", c.lpszZIPFile);
    block += reference("lpszItemList", c.lpszItemList);
    // A function pointer does not convert to const void * by itself, hence the cast here and for
    // lpMinorStatus.
    block += reference("lpMajorStatus", reinterpret_cast<const void *>(c.lpMajorStatus));
    block += reference("lpMajorUserData", c.lpMajorUserData);
    block += reference("lpMinorStatus", reinterpret_cast<const void *>(c.lpMinorStatus));
    block += reference("lpMinorUserData", c.lpMinorUserData);
    block += number("dosifyFlag", c.dosifyFlag);
    block += number("recurseFlag", c.recurseFlag);
    block += number("compFactor", c.compFactor);
    block += number("quietFlag", c.quietFlag);
    block += number("pathForTempFlag", c.pathForTempFlag);
    block += reference("lpszTempPath", c.lpszTempPath);
    block += number("fixFlag", c.fixFlag);
    block += number("fixHarderFlag", c.fixHarderFlag);
    block += number("includeVolumeFlag", c.includeVolumeFlag);
    block += number("deleteOriginalFlag", c.deleteOriginalFlag);
    block += number("growExistingFlag", c.growExistingFlag);
    block += number("noDirectoryNamesFlag", c.noDirectoryNamesFlag);
    block += number("convertLFtoCRLFFlag", c.convertLFtoCRLFFlag);
    block += number("addCommentFlag", c.addCommentFlag);
    block += reference("lpszComment", c.lpszComment);
    block += number("afterDateFlag", c.afterDateFlag);
    block += reference("lpszDate", c.lpszDate);
    block += number("oldAsLatestFlag", c.oldAsLatestFlag);
    block += number("includeOnlyFollowingFlag", c.includeOnlyFollowingFlag);
    block += reference("lpszIncludeFollowing", c.lpszIncludeFollowing);
    block += number("excludeFollowingFlag", c.excludeFollowingFlag);
    block += reference("lpExludeFollowing", c.lpExludeFollowing);
    block += number("noDirectoryEntriesFlag", c.noDirectoryEntriesFlag);
    block += number("includeSysHiddenFlag", c.includeSysHiddenFlag);
    block += number("dontCompressTheseSuffixesFlag", c.dontCompressTheseSuffixesFlag);
    block += reference("lpszStoreSuffixes", c.lpszStoreSuffixes);
    block += number("encryptFlag", c.encryptFlag);
    block += reference("lpszEncryptCode", c.lpszEncryptCode);
    return block + "\r\n";
}

}  // namespace

using DiagnosticLog = CommandTest;

TEST_F(DiagnosticLog, RefusedRecordGivesBlockThenResponse) {
    command.logFlag = 1;
    // The wrong size alone refuses the record. The block must still show the other fields as
    // given, among them a negative number and a callback.
    command.recordSize = 99;
    command.compFactor = -3;
    command.lpszItemList = "items";
    command.lpMajorStatus = Status;
    int userData = 0;
    command.lpMinorUserData = &userData;
    ASSERT_EQ(PZIP(&command), ERR_ARGUMENTS);
    // No run starts, so no "ZIP error" line stands between the block and the response.
    EXPECT_EQ(LogText(), IncomingBlock(command) + "ZIP response: 16 Invalid command arguments \r\n");
}

TEST_F(DiagnosticLog, NullReferencesAreZeroAndPointersAreWhole) {
    ZipCommand probe = command;
    probe.lpszZIPFile = nullptr;
    // The "#" in the format adds "0x" only to a value other than zero, and the width of 8 includes
    // it: null gives eight zeros, while 0x1f would give "0x00001f".
    EXPECT_EQ(Reference(nullptr), "00000000");
    EXPECT_NE(IncomingBlock(probe).find("lpszZIPFile: 00000000 \r\n"), std::string::npos);
    // A 64-bit pointer keeps its high half.
    EXPECT_EQ(Reference(reinterpret_cast<void *>(uintptr_t(0x123456789aULL))), "0x123456789a");
}

TEST_F(DiagnosticLog, CallsAppendAndFlagZeroWritesNothing) {
    command.Function = 9;
    EXPECT_EQ(PZIP(&command), ERR_ARGUMENTS);
    // With the flag at 0 the file is not even created.
    EXPECT_FALSE(pztest::FileExists(dir / "PELKORN.LOG"));
    command.logFlag = 1;
    PZIP(&command);
    std::string once = IncomingBlock(command) + "ZIP response: 16 Invalid command arguments \r\n";
    EXPECT_EQ(LogText(), once);
    command.logFlag = 0;
    PZIP(&command);
    EXPECT_EQ(LogText(), once);
    command.logFlag = 1;
    // Function is still 9, yet the answer expected is 12 and not 16: a null archive name is judged
    // before the function number.
    command.lpszZIPFile = nullptr;
    PZIP(&command);
    EXPECT_EQ(LogText(), once + IncomingBlock(command) + "ZIP response: 12 Nothing to do! \r\n");
}

TEST_F(DiagnosticLog, FailedRunLogsTheErrorLineOnceEvenWhenQuiet) {
    command.logFlag = 1;
    command.quietFlag = 1;
    // "-e" is refused only while the words are read, so a run has started and its failure gets an
    // error line. quietFlag keeps that line from the handler but not from the log.
    command.lpszItemList = "-e";
    ASSERT_EQ(PZIP(&command), ERR_ARGUMENTS);
    EXPECT_TRUE(catcher.texts.empty());
    EXPECT_EQ(LogText(), IncomingBlock(command) +
                             "\r\nZIP error: Invalid command arguments (encryption not supported)\n\r\n"
                             "ZIP response: 16 Invalid command arguments \r\n");
}

TEST_F(DiagnosticLog, SecondFailureOfARunWritesNoSecondLine) {
    // Clears a runError left by an earlier test, which would make "first" count as a later
    // failure. It also sets showMessages back to 1, so the reset has to come before the
    // assignments below.
    ResetRunState();
    runState.logFlag = 1;
    runState.showMessages = 0;
    FailRun(ERR_WRITE, "first");
    FailRun(ERR_MEMORY, "second");
    // The first failure's code stays; the later one neither replaces it nor adds a line.
    EXPECT_EQ(runState.runError, ERR_WRITE);
    EXPECT_EQ(LogText(), "\r\nZIP error: Output file write failure (first)\n\r\n");
    runState.logFlag = 0;
}

TEST_F(DiagnosticLog, DirectoryFailureWritesNoResponseLine) {
    pztest::WriteFile(dir / "plain", "x");
    // "plain" is a file, so the archive's directory can be neither found nor created. The block is
    // already written by then, but this way out adds no response.
    std::string name = dir / "plain/x.zip";
    command.lpszZIPFile = name.c_str();
    command.logFlag = 1;
    ASSERT_EQ(PZIP(&command), ERR_CREATE);
    EXPECT_EQ(LogText(), IncomingBlock(command));
}

TEST_F(DiagnosticLog, ResponseLines) {
    runState.logFlag = 1;
    // Codes 0 and 1 have no text, which leaves two spaces before the line end.
    LogResponse(0);
    LogResponse(1);
    LogResponse(ERR_WRITE);
    LogResponse(ERR_NOT_FOUND);
    runState.logFlag = 0;
    // Logged with the flag off, so the expected text below has no line for it.
    LogResponse(ERR_MEMORY);
    EXPECT_EQ(LogText(),
              "ZIP response: 0  \r\n"
              "ZIP response: 1  \r\n"
              "ZIP response: 14 Output file write failure, possible disk full \r\n"
              "ZIP response: 18 File not found or no read permission \r\n");
}

TEST_F(DiagnosticLog, UnopenableLogIsSkippedSilently) {
    std::string missing = dir / "no/such/dir";
    // Replaces the directory SetUp chose; TearDown unsets the variable.
    setenv("PZIP_LOG_DIR", missing.c_str(), 1);
    command.logFlag = 1;
    command.Function = 0;
    // The code is the one for Function 0: a log that cannot be opened does not change the result.
    EXPECT_EQ(PZIP(&command), ERR_ARGUMENTS);
    EXPECT_TRUE(catcher.texts.empty());
}

TEST_F(DiagnosticLog, SuccessfulRunEndsWithResponseZeroAndLogsNoWarning) {
    pztest::WriteFile(dir / "in/a.txt", "alpha\n");
    // The space separates two item words. The second names nothing, which costs a warning to the
    // handler but neither the result 0 nor a line in the log.
    std::string items = (dir / "in/a.txt") + " " + (dir / "nothere");
    command.lpszItemList = items.c_str();
    command.logFlag = 1;
    ASSERT_EQ(PZIP(&command), 0);
    EXPECT_EQ(catcher.texts, std::vector<std::string>{"Pelkorn warning: name not matched: " + dir / "nothere"});
    EXPECT_EQ(LogText(), IncomingBlock(command) + "ZIP response: 0  \r\n");
    EXPECT_EQ(pztest::CheckWithPython(archive), "");
}

// Short memory anywhere in a recursive run: the scan reports the failure and
// the reading of the words reports the failed name again, yet the log holds
// one error line, the one the handler was shown, then the response.
TEST_F(DiagnosticLog, RunThatFailsTwiceLogsOneErrorLine) {
    pztest::WriteFile(dir / "in/a.txt", "alpha\n");
    pztest::WriteFile(dir / "in/sub/b.txt", "bravo\n");
    pztest::WriteFile(dir / "in/sub/deeper/c.txt", "charlie\n");
    std::string items = dir / "in";
    command.lpszItemList = items.c_str();
    command.recurseFlag = 1;
    command.logFlag = 1;
    // Built once for all rounds, as the record and the addresses in it stay the same.
    std::string block = IncomingBlock(command);
    bool sawSecondFailure = false;
    bool sawSuccess = false;
    // Each round makes the next allocation fail. If a full run makes 120, round 121 sees no
    // failure and ends the loop; 400 is only an upper bound.
    for (int32_t n = 1; n < 400; ++n) {
        SCOPED_TRACE(n);
        // The log is appended to, so text from the round before would spoil the exact comparison.
        std::remove(archive.c_str());
        std::remove((dir / "PELKORN.LOG").c_str());
        catcher.texts.clear();
        ArmFault(0, n);
        int16_t code = PZIP(&command);
        // False once the run made fewer than n allocations, so that nothing failed in this round.
        bool fired = CountedAllocations() >= n;
        DisarmFault();
        std::string response = "ZIP response: " + std::to_string(code) + " " + ResponseText(code) + " \r\n";
        if (code == 0) {
            sawSuccess = true;
            // The failed allocation may have been the log's own (for the
            // block or for the response): that part alone is missing.
            std::string log = LogText();
            EXPECT_TRUE(log == block + response || log == response || log == block) << log;
            // Losing a part of the log must not harm the archive.
            EXPECT_EQ(pztest::CheckWithPython(archive), "");
        } else {
            std::vector<std::string> errors;
            // The handler is given warnings too; rfind from position 0 matches only at the start
            // of the text.
            for (const std::string &text : catcher.texts)
                if (text.rfind("ZIP error: ", 0) == 0) errors.push_back(text);
            ASSERT_LE(errors.size(), 1u) << code;
            // No error at all: the entry point's own word block was refused.
            std::string errorLine = errors.empty() ? "" : "\r\n" + errors[0] + "\r\n";
            // One allocation fails per round, and here it ended the call, so the log's own parts
            // must all be present.
            EXPECT_EQ(LogText(), block + errorLine + response);
            // At most one error text reached the handler, so a count above 1 shows a further
            // failure that was reported without a second line.
            if (runState.failCount > 1) sawSecondFailure = true;
        }
        if (!fired) break;
    }
    // Without these two checks the loop could pass without ever meeting the double failure or a
    // run that succeeds.
    EXPECT_TRUE(sawSecondFailure);
    EXPECT_TRUE(sawSuccess);
}
