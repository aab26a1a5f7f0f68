// Shared by the engine's tests: a record for a run in a fresh temporary
// directory, messages caught, ZIPOPT controlled; and the reading of a
// record's words up to (not into) the pipeline, to look at the settings.
#ifndef PZIP_TESTS_ENGINE_ENGINE_FIXTURE_H
#define PZIP_TESTS_ENGINE_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/api.h"
#include "api/entry_point.h"
#include "driver/options.h"
#include "driver/pipeline.h"
#include "platform/fault.h"
#include "platform/memory.h"
#include "pzip.h"
#include "run_state.h"
#include "select/select.h"
#include "support/test_support.h"

using pztest::MakeRecord;

inline std::string ErrorText(const char *message, const std::string &context) {
    return std::string("ZIP error: ") + message + " (" + context + ")\n";
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("ZIPOPT");
        setenv("PZIP_LOG_DIR", dir.path().c_str(), 1);
        archive = dir / "out.zip";
        missing = dir / "no-such-file";
        command = MakeRecord(archive.c_str());
    }
    void TearDown() override {
        DisarmFault();
        unsetenv("ZIPOPT");
        unsetenv("PZIP_LOG_DIR");
        ReleaseRunLeftovers();
        ReleaseWords(&vector);
    }

    // The words of the record read into runState the way a run reads them,
    // stopping where the pipeline would start. Returns runError.
    int16_t ReadRecordWords() {
        ReleaseRunLeftovers();
        ReleaseWords(&vector);
        runState.logFlag = 0;
        ResetRunState();
        if (BuildWordVector(&command, nullptr, 0, false, &vector) != 0) return -1;
        runState.callerComment = vector.comment;
        int count = 0;
        char **words = nullptr;
        MergeZipOptions(vector.count, vector.words, &count, &words);
        if (runState.runError) return runState.runError;
        BuildPatternList(count, words);
        if (runState.runError) return runState.runError;
        return ReadWords(count, words);
    }

    pztest::TempDir dir;
    pztest::MessageCatcher catcher;
    std::string archive;
    std::string missing;
    ZipCommand command;
    WordVector vector = {};
};

#endif
