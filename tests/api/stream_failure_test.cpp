// An archive sent to standard output that fails midway: whatever operation
// fails, the reader gets an archive cut short (never one that looks whole;
// after a failed write, exactly the start of the archive the run would have
// written), no file named "-" appears, and standard output stays open for
// the host.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "command_fixture.h"

namespace {

class StreamFailure : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        PZIPSetThreads(1);
        pztest::WriteFile(dir / "text.txt", pztest::Text("some text to deflate ", 2000));
        pztest::WriteFile(dir / "stored.bin", pztest::RandomBytes(20000, 3));
        pztest::WriteFile(dir / "empty", "");
        for (const char *name : {"text.txt", "stored.bin", "empty"}) paths.push_back(dir / name);
        for (const std::string &path : paths) names.push_back(path.c_str());
        command.lpszZIPFile = "-";
        command.lpszStoreSuffixes = ".bin";
        command.dontCompressTheseSuffixesFlag = 1;
        command.quietFlag = 1;
    }
    void TearDown() override {
        PZIPSetThreads(0);
        CommandTest::TearDown();
    }
    // Runs with standard output sent to a file; the code, the bytes in out.
    int16_t RunToStandardOutput(std::string *out) {
        std::string path = dir / "stdout";
        std::fflush(stdout);
        int saved = dup(STDOUT_FILENO);
        int file = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        dup2(file, STDOUT_FILENO);
        close(file);
        int16_t code = PZIPNames(&command, names.data(), static_cast<int32_t>(names.size()));
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        *out = pztest::ReadFile(path);
        return code;
    }
    std::vector<std::string> paths;
    std::vector<const char *> names;
};

}  // namespace

TEST_F(StreamFailure, AFailureAnywhereLeavesAnArchiveCutShort) {
    std::string whole;
    ArmFault(0, 0);
    ASSERT_EQ(RunToStandardOutput(&whole), PZIP_OK);
    int32_t operations = CountedOperations();
    int32_t allocations = CountedAllocations();
    DisarmFault();
    std::string zip = dir / "whole.zip";
    pztest::WriteFile(zip, whole);
    ASSERT_EQ(pztest::CheckWithPython(zip), "");
    ASSERT_GT(operations, 5);

    const std::string endRecord("PK\x05\x06", 4);
    int failures = 0;
    for (int kind = 0; kind < 2; ++kind) {
        for (int32_t n = 1; n <= (kind == 0 ? operations : allocations); ++n) {
            std::string out;
            if (kind == 0) ArmFault(n, 0); else ArmFault(0, n);
            int16_t code = RunToStandardOutput(&out);
            DisarmFault();
            SCOPED_TRACE((kind == 0 ? "operation " : "allocation ") + std::to_string(n));
            EXPECT_FALSE(pztest::FileExists(dir / "-"));
            EXPECT_FALSE(pztest::FileExists(dir / "-.zip"));
            if (code == PZIP_OK || code == ERR_NOT_FOUND) {
                // A file that could not be opened is left out: a whole archive.
                pztest::WriteFile(zip, out);
                EXPECT_EQ(pztest::CheckWithPython(zip), "") << code;
                continue;
            }
            ++failures;
            // Cut short: no directory, so no reader takes it for whole.
            EXPECT_EQ(out.find(endRecord), std::string::npos) << code;
            pztest::WriteFile(zip, out);
            EXPECT_NE(pztest::CheckWithPython(zip), "") << code;
            // A failed write sends nothing after it: the start of the
            // archive exactly. (A failed read ends the entry's data where
            // it failed, so that data differs from the whole run's.)
            if (code == ERR_WRITE || code == ERR_TEMP_FILE) {
                size_t same = 0;
                while (same < out.size() && same < whole.size() && out[same] == whole[same]) ++same;
                EXPECT_EQ(same, out.size()) << code << ": differs at " << same << " of " << out.size();
                EXPECT_LT(out.size(), whole.size()) << code;
            }
        }
    }
    EXPECT_GT(failures, 0);
    // Standard output still works for the host.
    EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);
}
