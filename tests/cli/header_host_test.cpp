// The C host built from pzip.h alone runs every exported function and checks
// what the header promises; the archives it leaves must pass the readers.
#include <gtest/gtest.h>

#include <regex>

#include "cli_helpers.h"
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

// The host is the header's test only while it calls every function the
// header declares.
TEST(HeaderHost, CallsEveryDeclaredFunction) {
    std::string host = pztest::ReadFile(std::string(PZIP_SOURCE_DIR) + "/tests/cli/header_host.c");
    std::set<std::string> declared = clitest::DeclaredFunctions();
    ASSERT_TRUE(declared.count("PZIP"));
    for (const std::string &name : declared)
        EXPECT_TRUE(std::regex_search(host, std::regex("\\b" + name + "\\(")))
            << name << " is declared in pzip.h but the host never calls it";
}

}  // namespace
