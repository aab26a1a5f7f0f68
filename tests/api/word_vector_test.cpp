// The option vector the entry point makes of a record, word by word.
#include <string>
#include <vector>

#include "api/entry_point.h"
#include "command_fixture.h"

namespace {

using Words = std::vector<std::string>;

// Builds the vector and copies its words into strings before ReleaseWords gives up their memory.
// Without names, the words after the archive name come from the record's item list; with names,
// even an empty vector of them, the list is not used.
Words VectorOf(const ZipCommand &command, const std::vector<const char *> *names = nullptr) {
    WordVector vector;
    // The flag after the count tells "no names given" from "zero names given", which a pointer and
    // a count alone could not, since data() of an empty vector may be null.
    int16_t code = BuildWordVector(&command, names ? names->data() : nullptr,
                                   names ? static_cast<int32_t>(names->size()) : 0, names != nullptr,
                                   &vector);
    EXPECT_EQ(code, 0);
    if (code != 0) return {};
    Words words(vector.words, vector.words + vector.count);
    // The vector ends in a null pointer that count leaves out, as argv does.
    EXPECT_EQ(vector.words[vector.count], nullptr);
    ReleaseWords(&vector);
    return words;
}

// One change to a plain record and the words it must give. fill is a bare function pointer, so the
// lambdas in the table cannot capture anything.
struct VectorCase {
    const char *what;
    void (*fill)(ZipCommand &);
    Words expected;
};

// Each case starts from a record for "a.zip" at level 6, and the expected lists hold the full
// vector, so a word too many or out of place fails as well as a missing one.
const VectorCase vectorCases[] = {
    {"add at the default level", [](ZipCommand &) {}, {"pzip", "-6", "a.zip"}},
    {"delete has no level word", [](ZipCommand &c) { c.Function = PZIP_DELETE; }, {"pzip", "-d", "a.zip"}},
    {"freshen and move",
     [](ZipCommand &c) {
         c.Function = PZIP_FRESHEN;
         c.deleteOriginalFlag = 1;
     },
     {"pzip", "-m", "-f", "-6", "a.zip"}},
    {"update at level 10",
     [](ZipCommand &c) {
         c.Function = PZIP_UPDATE;
         c.compFactor = 10;
     },
     {"pzip", "-u", "-10", "a.zip"}},
    {"negative level", [](ZipCommand &c) { c.compFactor = -1; }, {"pzip", "--1", "a.zip"}},
    {"flag without its string gives no word",
     [](ZipCommand &c) {
         // The strings for these flags are still null here. Adding an option without its value
         // would make the next word, such as the archive name, be taken for that value.
         c.addCommentFlag = 1;
         c.afterDateFlag = 1;
         c.pathForTempFlag = 1;
         c.dontCompressTheseSuffixesFlag = 1;
         c.includeOnlyFollowingFlag = 1;
         c.excludeFollowingFlag = 1;
     },
     {"pzip", "-6", "a.zip"}},
    {"string without its flag gives no word",
     [](ZipCommand &c) {
         c.lpszComment = "c";
         c.lpszDate = "010199";
         c.lpszTempPath = "t";
         c.lpszStoreSuffixes = ".x";
         c.lpszIncludeFollowing = "*.c";
         c.lpExludeFollowing = "*.o";
     },
     {"pzip", "-6", "a.zip"}},
    {"every flag, in the vector's order",
     [](ZipCommand &c) {
         c.Function = PZIP_UPDATE;
         c.compFactor = 9;
         c.deleteOriginalFlag = c.noDirectoryNamesFlag = c.recurseFlag = c.fixFlag = 1;
         // The comment flag gives "-z" but its text never becomes a word, so "the comment" is
         // absent from the expected list.
         c.fixHarderFlag = c.growExistingFlag = c.convertLFtoCRLFFlag = c.addCommentFlag = 1;
         c.dosifyFlag = c.quietFlag = c.oldAsLatestFlag = c.noDirectoryEntriesFlag = 1;
         c.includeSysHiddenFlag = c.includeVolumeFlag = c.afterDateFlag = c.pathForTempFlag = 1;
         c.dontCompressTheseSuffixesFlag = c.includeOnlyFollowingFlag = c.excludeFollowingFlag = 1;
         c.lpszComment = "the comment";
         c.lpszDate = "123199";
         // The temp path is the one word here whose backslashes are turned, giving "C:/TMP/x".
         c.lpszTempPath = "C:\\TMP\\x";
         c.lpszStoreSuffixes = ".gz:.bz2";
         c.lpszItemList = "one two";
         // Pattern lists are split at spaces like the item list: "-i" comes once and both patterns
         // follow it.
         c.lpszIncludeFollowing = "*.c *.h";
         c.lpExludeFollowing = "*.o";
     },
     {"pzip", "-m", "-u", "-9", "-j", "-r", "-F", "-FF", "-g", "-l", "-z", "-k", "-q", "-o", "-D",
      "-S", "-$", "-t", "123199", "-b", "C:/TMP/x", "-n", ".gz:.bz2", "a.zip", "one", "two", "-i",
      "*.c", "*.h", "-x", "*.o"}},
    {"drive roots get a dot, other words do not",
     [](ZipCommand &c) { c.lpszItemList = "C:\\ D:\\DATA C: C:/ CC:\\ C:\\"; },
     {"pzip", "-6", "a.zip", "C:\\.", "D:\\DATA", "C:", "C:/", "CC:\\", "C:\\."}},
    {"repeated spaces give empty words",
     [](ZipCommand &c) { c.lpszItemList = "A  B"; },
     {"pzip", "-6", "a.zip", "A", "", "B"}},
    {"leading and trailing spaces too",
     [](ZipCommand &c) { c.lpszItemList = " A "; },
     {"pzip", "-6", "a.zip", "", "A", ""}},
    {"an empty item list is one empty word",
     [](ZipCommand &c) { c.lpszItemList = ""; },
     {"pzip", "-6", "a.zip", ""}},
    {"a suffix list with a space is split",
     [](ZipCommand &c) {
         // The suffix list is split too, and its second part lands before the archive name as a
         // word of its own.
         c.dontCompressTheseSuffixesFlag = 1;
         c.lpszStoreSuffixes = ".gz next";
     },
     {"pzip", "-6", "-n", ".gz", "next", "a.zip"}},
    {"pattern words are not given dots",
     [](ZipCommand &c) {
         // The dot for a drive root belongs to item words; as a pattern, "C:\" has to stay as it
         // is.
         c.excludeFollowingFlag = 1;
         c.lpExludeFollowing = "C:\\";
     },
     {"pzip", "-6", "a.zip", "-x", "C:\\"}},
};

}  // namespace

TEST(WordVector, WordsOfTheRecord) {
    for (const VectorCase &c : vectorCases) {
        ZipCommand command = MakeRecord("a.zip");
        c.fill(command);
        EXPECT_EQ(VectorOf(command), c.expected) << c.what;
    }
}

TEST(WordVector, CommentIsCopiedButIsNoWord) {
    ZipCommand command = MakeRecord("a.zip");
    std::string comment = "a comment with spaces";
    command.addCommentFlag = 1;
    command.lpszComment = comment.c_str();
    WordVector vector;
    ASSERT_EQ(BuildWordVector(&command, nullptr, 0, false, &vector), 0);
    ASSERT_NE(vector.comment, nullptr);
    EXPECT_STREQ(vector.comment, comment.c_str());
    // The text must be equal but the address different: the vector holds a copy of its own.
    EXPECT_NE(vector.comment, comment.c_str());
    EXPECT_EQ(Words(vector.words, vector.words + vector.count), (Words{"pzip", "-6", "-z", "a.zip"}));
    ReleaseWords(&vector);
}

TEST(WordVector, WalkCopyHasSlashesOnly) {
    ZipCommand command = MakeRecord("C:\\ARC/sub\\x.zip");
    WordVector vector;
    ASSERT_EQ(BuildWordVector(&command, nullptr, 0, false, &vector), 0);
    EXPECT_STREQ(vector.walkName, "C:/ARC/sub/x.zip");
    // Index 2 follows "pzip" and "-6". Only walkName has its separators changed.
    EXPECT_STREQ(vector.words[2], "C:\\ARC/sub\\x.zip");  // the word itself is as given
    ReleaseWords(&vector);
}

TEST(WordVector, NamesGivenWholeAreNeverSplit) {
    ZipCommand command = MakeRecord("a.zip");
    // Must not show up in either result, as names passed separately replace the list.
    command.lpszItemList = "ignored list";
    // A name with a space stays one word, an empty name is kept and "-r" is passed as written, but
    // a drive root still gets its dot.
    std::vector<const char *> names = {"my file.txt", "C:\\", "", "-r"};
    EXPECT_EQ(VectorOf(command, &names), (Words{"pzip", "-6", "a.zip", "my file.txt", "C:\\.", "", "-r"}));
    std::vector<const char *> none;
    EXPECT_EQ(VectorOf(command, &none), (Words{"pzip", "-6", "a.zip"}));
}

TEST(WordVector, FiveHundredWordsAtMost) {
    ZipCommand command = MakeRecord("a.zip");
    // Each space separates two words, so 496 spaces give 497 empty words. With "pzip", "-6" and
    // "a.zip" that makes 500, the highest count accepted.
    std::string items(496, ' ');  // 497 item words: 500 in all
    command.lpszItemList = items.c_str();
    WordVector vector;
    ASSERT_EQ(BuildWordVector(&command, nullptr, 0, false, &vector), 0);
    EXPECT_EQ(vector.count, 500);
    ReleaseWords(&vector);
    // One more space makes 498 item words and 501 in all, the first count that is refused.
    items += ' ';
    command.lpszItemList = items.c_str();
    EXPECT_EQ(BuildWordVector(&command, nullptr, 0, false, &vector), ERR_ARGUMENTS);
    // A refused build leaves no block behind, so the test has nothing to release after it.
    EXPECT_EQ(vector.block, nullptr);
}
