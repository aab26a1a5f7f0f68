// The manual page pzip(1) as man shows it: it formats without a warning,
// names the version pzip reports, and describes every option of --help.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <sstream>

#include "cli_helpers.h"
#include "support/test_support.h"

namespace {

const std::string page = std::string(PZIP_BINARY_DIR) + "/pzip.1";

// The page as plain text, the way man renders it on a terminal.
std::string RenderedPage() {
    auto rendered = pztest::RunCommand("groff -man -Tascii -P-cbou " + pztest::ShellQuote(page));
    EXPECT_EQ(rendered.exitCode, 0) << rendered.output;
    return rendered.output;
}

// Every option word in the option column of --help ("  -n SUFFIXES  ..."),
// and the ones its descriptions name ("-FF repairs harder").
std::set<std::string> HelpOptions() {
    pztest::TempDir dir;
    std::string help = clitest::RunPzip(dir.path(), {"--help"}).out;
    std::set<std::string> options;
    std::regex option(R"((^|[\s,;(])(--?[A-Za-z0-9$-]*))");
    std::istringstream lines(help);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("  -", 0) != 0) continue;
        for (std::sregex_iterator it(line.begin(), line.end(), option), end; it != end; ++it)
            options.insert((*it)[2]);
    }
    return options;
}

TEST(ManualPage, FormatsWithoutWarnings) {
    auto checked = pztest::RunCommand("groff -man -ww -z " + pztest::ShellQuote(page));
    EXPECT_EQ(checked.exitCode, 0);
    EXPECT_EQ(checked.output, "");
}

TEST(ManualPage, NamesTheVersionPzipReports) {
    pztest::TempDir dir;
    std::string version = clitest::RunPzip(dir.path(), {"--version"}).out;
    ASSERT_EQ(version.rfind("pzip (Pelkorn ZIP) ", 0), 0u) << version;
    version = version.substr(std::strlen("pzip (Pelkorn ZIP) "));
    version.pop_back();  // the line end
    EXPECT_NE(RenderedPage().find("Pelkorn ZIP " + version), std::string::npos);
}

TEST(ManualPage, DescribesEveryOptionOfTheHelp) {
    std::set<std::string> options = HelpOptions();
    ASSERT_TRUE(options.count("-u") && options.count("--version") && options.count("-FF"));
    std::string text = RenderedPage();
    for (const std::string &option : options) {
        std::string escaped = std::regex_replace(option, std::regex(R"([$])"), R"(\$)");
        std::regex asWord("(^|[\\s,(\\[])" + escaped + "($|[\\s,.;:)\\]])");
        EXPECT_TRUE(std::regex_search(text, asWord)) << option << " is not in the manual page";
    }
}

}  // namespace
