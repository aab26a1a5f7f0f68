// libpzip.so shows hosts exactly the routines of include/pzip.h, under a
// versioned SONAME.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "cli_helpers.h"
#include "support/test_support.h"

namespace {

// Compares the dynamic symbols nm lists for the built library with the names DeclaredFunctions
// finds in the header, so both a leaked helper and a declared routine that is not exported fail
// the test. A second test reads the SONAME from the dynamic section and looks for the file it
// names.
const std::string library = std::string(PZIP_BINARY_DIR) + "/libpzip.so";

std::set<std::string> ExportedByLibrary() {
    auto result = pztest::RunCommand("nm -D --defined-only " + pztest::ShellQuote(library));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::set<std::string> names;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        // A defined symbol gives three words, such as "0000000000001139 T PZIP"; a line with fewer
        // is passed over.
        if (!(fields >> address >> type >> name)) continue;
        // The linker's own section markers are not the library's routines.
        if (name == "_init" || name == "_fini") continue;
        names.insert(name);
    }
    return names;
}

TEST(Exports, ExactlyTheDeclaredRoutines) {
    std::set<std::string> declared = clitest::DeclaredFunctions();
    ASSERT_GE(declared.size(), 5u);  // the header is read at all
    EXPECT_EQ(declared.count("PZIP"), 1u);
    EXPECT_EQ(declared.count("PZIPSummarize"), 1u);
    EXPECT_EQ(ExportedByLibrary(), declared);
}

TEST(Exports, VersionedSoname) {
    auto result = pztest::RunCommand("readelf -d " + pztest::ShellQuote(library));
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_NE(result.output.find("Library soname: [libpzip.so.1]"), std::string::npos)
        << result.output;
    // A program linked with the library asks the loader for the SONAME, not for libpzip.so, so
    // this file must exist too.
    EXPECT_TRUE(pztest::FileExists(std::string(PZIP_BINARY_DIR) + "/libpzip.so.1"));
}

}  // namespace
