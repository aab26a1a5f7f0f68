// The C host built from pzip.h alone runs every exported function and checks
// what the header promises; the archives it leaves must pass the readers.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

TEST(HeaderHost, EveryPromiseOfTheHeaderHolds) {
    pztest::TempDir dir;
    std::string host = std::string(PZIP_BINARY_DIR) + "/header_host";
    auto run = pztest::RunCommand("cd " + pztest::ShellQuote(dir.path()) + " && env -u ZIPOPT PZIP_LOG_DIR=" +
                                  pztest::ShellQuote(dir.path()) + " " + pztest::ShellQuote(host));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("every check passed"), std::string::npos) << run.output;
    for (const char *archive : {"first.zip", "second.zip", "cancelled.zip", "fields.zip"}) {
        SCOPED_TRACE(archive);
        EXPECT_EQ(pztest::CheckWithPython(dir / archive), "");
        EXPECT_EQ(pztest::CheckWithUnzip(dir / archive), "");
    }
}

}  // namespace
