// Every test of this build has a name that a newcomer can type: no printed
// parameter values (they may hold addresses that change with every build),
// and each name, given to "ctest -R", picks that test alone.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "support/test_support.h"

namespace {

std::vector<std::string> ListedTests() {
    auto listing = pztest::RunCommand("cd " + pztest::ShellQuote(PZIP_BINARY_DIR) + " && ctest -N");
    EXPECT_EQ(listing.exitCode, 0) << listing.output;
    std::vector<std::string> names;
    std::regex line(R"(^\s*Test\s+#\d+: (.*)$)");
    std::istringstream lines(listing.output);
    std::string text;
    std::smatch match;
    while (std::getline(lines, text))
        if (std::regex_match(text, match, line)) names.push_back(match[1]);
    return names;
}

TEST(TestNames, EachNameIsPlainAndPicksOnlyItself) {
    std::vector<std::string> names = ListedTests();
    ASSERT_FALSE(names.empty());
    std::regex plain("[A-Za-z0-9_./]+");
    for (const std::string &name : names) {
        EXPECT_TRUE(std::regex_match(name, plain)) << name;
        if (!std::regex_match(name, plain)) continue;
        std::regex asGiven(name);
        int picked = 0;
        for (const std::string &other : names) picked += std::regex_search(other, asGiven) ? 1 : 0;
        EXPECT_EQ(picked, 1) << "ctest -R '" << name << "' picks " << picked << " tests";
    }
}

}  // namespace
