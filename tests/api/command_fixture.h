// A command record for a run into a fresh temporary directory, with the
// messages caught and the log (when a test turns it on) kept in that
// directory too.
#ifndef PZIP_TESTS_API_COMMAND_FIXTURE_H
#define PZIP_TESTS_API_COMMAND_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/fault.h"
#include "pzip.h"
#include "support/test_support.h"

using pztest::MakeRecord;

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PZIP_LOG_DIR", dir.path().c_str(), 1);
        unsetenv("ZIPOPT");
        archive = dir / "out.zip";
        command = MakeRecord(archive.c_str());
    }
    void TearDown() override {
        DisarmFault();
        unsetenv("PZIP_LOG_DIR");
        unsetenv("ZIPOPT");
    }
    std::string LogText() const {
        std::string path = dir / "PELKORN.LOG";
        return pztest::FileExists(path) ? pztest::ReadFile(path) : std::string();
    }

    pztest::TempDir dir;
    pztest::MessageCatcher catcher;
    std::string archive;
    ZipCommand command;
};

#endif
