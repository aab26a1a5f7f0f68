// The wildcard matcher, the DOS way of matching a name, and the include and
// exclude patterns.
#include <gtest/gtest.h>

#include "select_fixture.h"

namespace {

// The result has three values: 1 for a match, 0 for none, and 2 when a star has run out of text,
// which tells the callers further out that trying later positions is useless.
struct WildCase {
    const char *pattern;
    const char *text;
    int16_t result;
};

// Rows worth knowing before a change: '?' and '*' also match a slash; "[]" matches nothing while
// "[!]" matches any one character; "[a-]" matches neither 'a' nor '-'; and in "[a-c-e]" the second
// hyphen makes a range up to 'e', so 'd' matches and 'a' no longer does.
const WildCase wildCases[] = {
    {"", "", 1},
    {"", "a", 0},
    {"abc", "ABC", 1},
    {"abc", "abd", 0},
    {"abc", "ab", 0},
    {"?", "/", 1},
    {"?", "", 0},
    {"a?c", "aXc", 1},
    {"*", "", 1},
    {"*", "dir/sub/x", 1},
    {"a*", "a", 1},
    {"a**", "a", 2},
    {"**", "", 2},
    {"*x", "", 2},
    {"*/b", "a/c/b", 1},
    {"*c", "abd", 2},
    {"a*b*c", "aXbYc", 1},
    {"a*b*c", "aXbY", 2},
    {"*.c", "dir/x.c", 1},
    // Sets, ranges and negation; letter case never counts.
    {"[abc]", "B", 1},
    {"[abc]", "d", 0},
    {"[a-c]x", "bx", 1},
    {"[a-c]", "D", 0},
    {"[A-C]", "b", 1},
    {"[!x]", "y", 1},
    {"[!x]", "x", 0},
    {"[!x]", "X", 0},
    {"[^x]", "X", 0},
    {"[!x]", "", 0},
    {"[]", "a", 0},
    {"[]", "]", 0},
    {"[!]", "a", 1},
    {"[!]", "]", 1},
    {"[!]x", "ax", 1},
    {"[a-]", "a", 0},
    {"[a-]", "-", 0},
    {"[-a]", "-", 1},
    {"[a-c-e]", "d", 1},
    {"[a-c-e]", "a", 0},
    {"[a-c-e]", "e", 1},
    {"[z-a]", "m", 0},
    {"[abc", "a", 0},
    {"[", "a", 0},
    {"[!", "a", 0},
    {"x[0-9][0-9]", "x42", 1},
    {"\xE4[\xE0-\xEF]", "\xE4\xE9", 1},
    {"*[0-9]", "abc", 2},
};

// Built on SelectTest so that each row starts with a clean run state and a freshly built case
// table.
class MatchWildTest : public SelectTest, public ::testing::WithParamInterface<WildCase> {};

TEST_P(MatchWildTest, Matches) {
    const WildCase &c = GetParam();
    EXPECT_EQ(MatchWild(c.pattern, c.text), c.result) << "'" << c.pattern << "' against '" << c.text << "'";
}

INSTANTIATE_TEST_SUITE_P(Table, MatchWildTest, ::testing::ValuesIn(wildCases),
                         [](const ::testing::TestParamInfo<WildCase> &info) {
                             // The index in front keeps test names unique even where two rows
                             // spell alike.
                             return pztest::CaseName(info.index, {info.param.pattern, info.param.text});
                         });

TEST_F(SelectTest, ManyStarsAgainstALongTextEndQuickly) {
    // Without the give-up result this pattern takes exponential time.
    std::string text(200, 'a');
    // The text holds no 'b', so every way of sharing out the letters among the stars fails. The 2
    // from the innermost star ends the outer ones too.
    EXPECT_EQ(MatchWild("*a*a*a*a*a*a*a*a*a*a*a*a*b", text.c_str()), 2);
}

// Used for MatchName and for MatchNameWord alike; the result here is only 1 or 0.
struct NameCase {
    const char *pattern;
    const char *name;
    int16_t result;
};

const NameCase nameCases[] = {
    {"*.*", "readme", 1},
    {"*.*", "Read.Me", 1},
    {"*.*", "a.b.c", 1},
    {"*", "readme", 1},
    {"*", "Read.Me", 0},
    {"*.me", "Read.Me", 1},
    {"*.me", "a.b.c", 0},
    {"*.c", "a.b.c", 1},
    {"*.c", "src/sub/x.c", 1},
    {"README", "readme", 1},
    {"README", "readme.txt", 0},
    {"readme.txt", "README.TXT", 1},
    {"file", "dir.d/file", 0},
    {"*.*", "dir.d/file", 1},
    {"x.c", "a/b/x.c", 1},
    {"b/x.c", "a/b/x.c", 0},
    {"*/x.c", "a/b/x.c", 1},
    {"*.bak", "old/notes.bak", 1},
    {"*.bak", "old.bak/notes", 0},
    {"?.c", "src/a.c", 1},
    {"*", "", 1},
    {"", "", 1},
    {"*.", "noext", 1},
    {"*.", "a.b", 0},
};

class MatchNameTest : public SelectTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(MatchNameTest, MatchesTheDosWay) {
    const NameCase &c = GetParam();
    EXPECT_EQ(MatchName(c.pattern, c.name), c.result) << "'" << c.pattern << "' against '" << c.name << "'";
}

INSTANTIATE_TEST_SUITE_P(Table, MatchNameTest, ::testing::ValuesIn(nameCases),
                         [](const ::testing::TestParamInfo<NameCase> &info) {
                             return pztest::CaseName(info.index, {info.param.pattern, info.param.name});
                         });

// A name word without wildcards names exactly those bytes, in any folder
// unless it has a folder part; with wildcards it is a pattern as above.
TEST_F(SelectTest, NameWordsWithoutWildcardsMatchExactly) {
    // One differing byte is enough to miss, as in the two forms of the accented letter, and a
    // backslash is an ordinary character here. The last two rows hold wildcards and so ignore
    // letter case again.
    const NameCase cases[] = {
        {"Makefile", "Makefile", 1},
        {"makefile", "Makefile", 0},
        {"Makefile", "src/Makefile", 1},
        {"src/Makefile", "src/Makefile", 1},
        {"SRC/Makefile", "src/Makefile", 0},
        {"src/Makefile", "other/src/Makefile", 0},
        {"a.txt", "A.txt", 0},
        {"caf\xC3\xA9", "caf\xC3\x89", 0},
        {"readme", "readme.txt", 0},
        {"back\\slash", "back\\slash", 1},
        {"make*", "src/Makefile", 1},
        {"A.*", "a.txt", 1},
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(MatchNameWord(c.pattern, c.name), c.result) << "'" << c.pattern << "' against '" << c.name << "'";
}

TEST_F(SelectTest, MatchNameNeedsNoMemory) {
    // Short memory must not turn a match into "name not matched".
    ArmFault(0, 1);
    // The very first allocation is set to fail, so the match can only succeed by making none; the
    // counter is read before disarming to confirm it.
    EXPECT_EQ(MatchName("*.*", "a.b"), 1);
    EXPECT_EQ(CountedAllocations(), 0);
    DisarmFault();
}

TEST_F(SelectTest, FindWildcardGivesTheFirstOne) {
    const char *text = "sub/a[b]*?";
    // The result points into the text passed in: "sub/a" is five characters long, so the bracket
    // stands at offset 5.
    EXPECT_EQ(FindWildcard(text), text + 5);
    EXPECT_EQ(FindWildcard("plain/name.txt"), nullptr);
    const char *q = "x?y*";
    EXPECT_EQ(FindWildcard(q), q + 1);
}

struct WantedCase {
    const char *name;
    int16_t wanted;
};

TEST_F(SelectTest, IsWantedWithoutPatternsTakesEverything) {
    EXPECT_EQ(IsWanted("any/name"), 1);
}

TEST_F(SelectTest, IsWantedWithExcludesOnly) {
    SetPatterns({{"*.o", 'x'}, {"build/*", 'x'}});
    for (WantedCase c : {WantedCase{"src/a.c", 1}, {"src/a.o", 0}, {"build/x", 0}, {"BUILD/Y", 0}, {"buildx", 1}})
        EXPECT_EQ(IsWanted(c.name), c.wanted) << c.name;
}

TEST_F(SelectTest, IsWantedWithIncludesAndExcludes) {
    // An exclude wins wherever it stands; with includes only matches count.
    SetPatterns({{"*.c", 'i'}, {"*.h", 'i'}, {"test_*.*", 'x'}});
    // src/test_a.c matches an include and still loses to the exclude; readme matches neither kind
    // and is refused because includes exist.
    for (WantedCase c : {WantedCase{"src/a.c", 1}, {"inc/a.h", 1}, {"src/test_a.c", 0}, {"readme", 0},
                         {"src/a.cc", 0}})
        EXPECT_EQ(IsWanted(c.name), c.wanted) << c.name;
    SetPatterns({{"test_*.*", 'x'}, {"*.c", 'i'}});
    // The same answer with the exclude listed first shows that the order of the patterns does not
    // matter.
    EXPECT_EQ(IsWanted("test_a.c"), 0);
    EXPECT_EQ(IsWanted("a.c"), 1);
    // A pattern without a dot only matches names without one, the DOS way.
    SetPatterns({{"test_*", 'x'}});
    EXPECT_EQ(IsWanted("test_a.c"), 1);
    EXPECT_EQ(IsWanted("test_a"), 0);
}

}  // namespace

// One pattern against one name under both rule sets: the DOS way (the
// default) and the shell's (the setting "unix-patterns").
struct RulesCase {
    const char *pattern;
    const char *name;
    int16_t dos;
    int16_t shell;
};

const RulesCase rulesCases[] = {
    // Dots: the DOS "*" stops at one, the shell's takes any name.
    {"*", "readme", 1, 1},
    {"*", "Read.Me", 0, 1},
    {"*", "a.b.c", 0, 1},
    {"*", ".profile", 0, 1},
    {"*.*", "readme", 1, 0},
    {"*.*", "a.b.c", 1, 1},
    {"*.c", "a.b.c", 1, 1},
    {"*.", "noext", 1, 0},
    {"a*c", "a.b.c", 0, 1},
    {"*.tar.gz", "x.tar.gz", 1, 1},
    {"*.gz", "x.tar.gz", 1, 1},
    {"x*", "x.tar.gz", 0, 1},
    {"?", ".", 0, 1},
    // Case pairs: ignored the DOS way, counted by the shell.
    {"README", "readme", 1, 0},
    {"readme", "readme", 1, 1},
    {"*.TXT", "notes.txt", 1, 0},
    {"*.txt", "notes.txt", 1, 1},
    {"[a-c]*", "B", 1, 0},
    {"[A-C]*", "B", 1, 1},
    {"[!x]", "X", 0, 1},
    {"[^x]", "x", 0, 0},
    // Folders: a pattern without "/" looks at the last part, one with "/"
    // at the whole name, and "*" crosses "/" under both rules.
    {"*.c", "src/sub/x.c", 1, 1},
    {"x.c", "a/b/x.c", 1, 1},
    {"b/x.c", "a/b/x.c", 0, 0},
    {"*/x.c", "a/b/x.c", 1, 1},
    {"src/*", "src/sub/x.c", 0, 1},
    {"src/*.*", "src/sub/x.c", 1, 1},
    {"file", "dir.d/file", 0, 1},
    {"*.d", "dir.d/file", 0, 0},
    {"sub", "src/sub/", 0, 0},
    // Sets the shell's way: "]" first and "-" at an end are members, a "["
    // without its "]" is a byte; the DOS set ends at the first "]".
    {"[]a]", "]", 0, 1},
    {"[]", "a", 0, 0},
    {"[a-]", "-", 0, 1},
    {"[-a]", "-", 1, 1},
    {"x[", "x[", 0, 1},
    {"[ab", "a", 0, 0},
    {"[a-c-e]", "d", 1, 0},
};

class MatchRulesTest : public SelectTest, public ::testing::WithParamInterface<RulesCase> {};

TEST_P(MatchRulesTest, MatchesUnderEachRuleSet) {
    const RulesCase &c = GetParam();
    EXPECT_EQ(MatchName(c.pattern, c.name), c.dos) << "DOS: '" << c.pattern << "' against '" << c.name << "'";
    runState.settings.unixPatterns = 1;
    EXPECT_EQ(MatchName(c.pattern, c.name), c.shell) << "shell: '" << c.pattern << "' against '" << c.name << "'";
    // A name word takes the same rules when it holds a wildcard.
    if (FindWildcard(c.pattern)) {
        EXPECT_EQ(MatchNameWord(c.pattern, c.name), c.shell);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MatchRulesTest, ::testing::ValuesIn(rulesCases),
                         [](const ::testing::TestParamInfo<RulesCase> &info) {
                             return pztest::CaseName(info.index, {info.param.pattern, info.param.name});
                         });

// The include and exclude patterns follow the rules in force.
TEST_F(SelectTest, IsWantedFollowsTheShellRulesWhenSet) {
    SetPatterns({{"*.o", 'x'}, {"Build/*", 'x'}});
    runState.settings.unixPatterns = 1;
    for (WantedCase c : {WantedCase{"src/a.o", 0}, {"src/a.O", 1}, {"Build/x.c", 0}, {"build/x.c", 1}})
        EXPECT_EQ(IsWanted(c.name), c.wanted) << c.name;
    SetPatterns({{"*", 'i'}});
    EXPECT_EQ(IsWanted("a.b"), 1) << "the shell's * takes names with a dot";
}

// The shell's "*" keeps the DOS matcher's give-up: no exponential time.
TEST_F(SelectTest, ManyShellStarsAgainstALongTextEndQuickly) {
    std::string text(200, 'a');
    EXPECT_EQ(MatchShellWild("*a*a*a*a*a*a*a*a*a*a*a*a*b", text.c_str()), 2);
}
