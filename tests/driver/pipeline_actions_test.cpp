// Whole runs through PZIP on real trees: which entries each action replaces,
// copies raw or drops, the filters on the way, growing in place, the comment,
// the archive time, repair and line-end conversion.
#include <set>

#include "driver/pipeline_fixture.h"

namespace pipetest {
namespace {

// Runs PZIP on small trees and checks each result on two levels: ExpectArchive compares names and
// contents, while the parsed raw records show whether an entry was copied or compressed again.
// MakeBaseArchive leaves the archive in base.zip, its bytes in oldBytes_ and their parse in old_;
// ExpectRawAndNew measures a later run against old_, so the base must exist before it is called.
// The base is made at level 9 and the runs checked that way use level 1, so the flag bits tell
// fresh data from carried data. Tests that need no such history build an archive of their own.
class PipelineActions : public PipelineTest {
protected:
    // a.txt, b.txt, c.txt in an archive made at level 9; then b.txt changed
    // and d.txt new on disk.
    void MakeBaseArchive() {
        // The files share OLD_TIME, so a later update finds a.txt and c.txt no newer than their
        // entries; b.txt, rewritten below with NEW_TIME, is the one that counts as changed.
        Write("a.txt", Text("alpha", 300), OLD_TIME);
        Write("b.txt", Text("bravo", 300), OLD_TIME);
        Write("c.txt", Text("charlie", 300), OLD_TIME);
        ZipCommand command = Command(PZIP_ADD, "base.zip", "a.txt b.txt c.txt");
        command.compFactor = 9;
        ASSERT_EQ(PZIP(&command), 0);
        // Taken before the disk changes below, so both members describe the archive as the first
        // run left it.
        oldBytes_ = pztest::ReadFile(dir_ / "base.zip");
        old_ = ParseArchive(oldBytes_);
        ASSERT_TRUE(old_.parsed);
        ASSERT_EQ(old_.entries.size(), 3u);
        Write("b.txt", Text("bravo changed", 250), NEW_TIME);
        Write("d.txt", Text("delta", 100), NEW_TIME);
    }

    std::string Disk(const std::string &name) { return pztest::ReadFile(dir_ / name); }

    // Entries named in raw carry the old archive's bytes unchanged; the
    // others were compressed again by this run (at level 1).
    void ExpectRawAndNew(const std::set<std::string> &raw, const std::set<std::string> &recompressed) {
        RawArchive now = ParseArchiveFile(dir_ / "base.zip");
        ASSERT_TRUE(now.parsed);
        // Only entries that are present get checked, so a lost entry goes unnoticed here. Callers
        // pair this with ExpectArchive, which pins the full list of names.
        for (const RawEntry &entry : now.entries) {
            EXPECT_TRUE(entry.dataSound) << entry.name;
            const RawEntry *before = FindRaw(old_, entry.name);
            if (raw.count(entry.name)) {
                ASSERT_NE(before, nullptr) << entry.name;
                // A plain truth test on the comparison keeps a mismatch from printing two binary
                // records; the entry name is what identifies the failure.
                EXPECT_TRUE(entry.record == before->record) << entry.name << " not copied raw";
            } else {
                // An entry in neither set fails here, so the two sets together must name
                // everything the archive holds.
                EXPECT_TRUE(recompressed.count(entry.name)) << entry.name;
                // Bits 1 and 2 of the ZIP flags note the deflate effort: the value 4 is bit 2
                // alone, the fast setting, whereas maximum effort is written as 2.
                EXPECT_EQ(entry.flags & 6, 4) << entry.name << " not compressed at level 1";
                // The central and the local header each hold a copy of the flags, and a rewritten
                // entry must have the same value in both.
                EXPECT_EQ(entry.flags, entry.localFlags) << entry.name;
            }
        }
    }

    // The whole archive file, for comparing byte for byte and for cutting damaged copies from.
    std::string oldBytes_;
    // The parse of oldBytes_. Its centralStart is an offset into those bytes, so the two are
    // replaced together.
    RawArchive old_;
};

// One row of the action table. A name in names but not in raw must have been compressed again, so
// raw has to be a subset of names.
struct ActionCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char *label;
    int16_t function;
    // The names given to the run; an empty string gives none.
    const char *items;
    std::vector<std::string> names;  // the archive afterwards, in order
    std::set<std::string> raw;
};

class ActionTable : public PipelineActions, public ::testing::WithParamInterface<ActionCase> {};

// The base archive holds a, b and c while the disk has a newer b.txt and an additional d.txt, so
// each action leaves its own mix of copied, replaced and absent entries.
TEST_P(ActionTable, ReplacesCopiesAndDropsAsTheActionSays) {
    const ActionCase &c = GetParam();
    MakeBaseArchive();
    ZipCommand command = Command(c.function, "base.zip", c.items);
    command.compFactor = 1;
    ASSERT_EQ(PZIP(&command), 0);
    Contents expected;
    for (const std::string &name : c.names) {
        bool old = c.raw.count(name) != 0;
        // The file on disk serves as the expected contents, which also holds for a raw a.txt or
        // c.txt because those never changed. A raw b.txt would need its old text, since its file
        // was rewritten.
        expected.push_back({name, old && name == "b.txt" ? Text("bravo", 300) : Disk(name)});
    }
    ExpectArchive(dir_ / "base.zip", expected);
    // Whatever is not raw must be fresh: for update_with_names, a, b, c, d less a and c leaves
    // b.txt and d.txt.
    std::set<std::string> fresh(c.names.begin(), c.names.end());
    for (const std::string &name : c.raw) fresh.erase(name);
    ExpectRawAndNew(c.raw, fresh);
    EXPECT_TRUE(TempFilesIn(dir_.path()).empty());
}

// d.txt separates the actions: add and update given *.txt bring it in, while freshen leaves it out
// because it has no entry yet.
INSTANTIATE_TEST_SUITE_P(
    Actions, ActionTable,
    ::testing::Values(
        // add replaces every named entry, however old its file.
        ActionCase{"add", PZIP_ADD, "*.txt", {"a.txt", "b.txt", "c.txt", "d.txt"}, {}},
        ActionCase{"update_with_names", PZIP_UPDATE, "*.txt", {"a.txt", "b.txt", "c.txt", "d.txt"}, {"a.txt", "c.txt"}},
        ActionCase{"freshen_with_names", PZIP_FRESHEN, "*.txt", {"a.txt", "b.txt", "c.txt"}, {"a.txt", "c.txt"}},
        ActionCase{"delete", PZIP_DELETE, "b.txt", {"a.txt", "c.txt"}, {"a.txt", "c.txt"}},
        // Without names update and freshen look at the entries alone.
        ActionCase{"update_no_names", PZIP_UPDATE, "", {"a.txt", "b.txt", "c.txt"}, {"a.txt", "c.txt"}},
        ActionCase{"freshen_no_names", PZIP_FRESHEN, "", {"a.txt", "b.txt", "c.txt"}, {"a.txt", "c.txt"}}),
    [](const ::testing::TestParamInfo<ActionCase> &info) { return std::string(info.param.label); });

// Two updates in a row. The first has an include pattern that a.txt does not match, so its newer
// file is passed over; the second has no pattern and picks it up. c.txt is gone from disk and must
// survive both.
TEST_F(PipelineActions, UpdateWithoutNamesCarriesMissingFilesOverAndHonoursInclude) {
    MakeBaseArchive();
    Write("a.txt", Text("alpha changed", 280), NEW_TIME);
    std::filesystem::remove(dir_ / "c.txt");
    // Kept in a variable because Disk can no longer supply the contents once the file is removed.
    std::string cOld = Text("charlie", 300);

    ZipCommand command = Command(PZIP_UPDATE, "base.zip", "");
    command.compFactor = 1;
    command.includeOnlyFollowingFlag = 1;
    command.lpszIncludeFollowing = Keep("b.*");
    ASSERT_EQ(PZIP(&command), 0);
    ExpectArchive(dir_ / "base.zip", {{"a.txt", Text("alpha", 300)}, {"b.txt", Disk("b.txt")}, {"c.txt", cOld}});
    ExpectRawAndNew({"a.txt", "c.txt"}, {"b.txt"});

    // The second run is measured against what the first one left. Against the original base, b.txt
    // would seem changed although this run only copies it.
    oldBytes_ = pztest::ReadFile(dir_ / "base.zip");
    old_ = ParseArchive(oldBytes_);
    command = Command(PZIP_UPDATE, "base.zip", "");
    command.compFactor = 1;
    ASSERT_EQ(PZIP(&command), 0);
    ExpectArchive(dir_ / "base.zip", {{"a.txt", Disk("a.txt")}, {"b.txt", Disk("b.txt")}, {"c.txt", cOld}});
    ExpectRawAndNew({"b.txt", "c.txt"}, {"a.txt"});
}

TEST_F(PipelineActions, DateFilterKeepsOlderFilesOut) {
    Write("old.txt", "old contents\n", LocalTime(2001, 3, 3, 10, 0, 0));
    ZipCommand command = Command(PZIP_ADD, "dated.zip", "old.txt");
    ASSERT_EQ(PZIP(&command), 0);
    RawArchive before = ParseArchiveFile(dir_ / "dated.zip");
    // The time stays the same but the contents differ, so an entry replaced in spite of the filter
    // would show up in both checks below.
    Write("old.txt", "old contents, edited but still dated 2001\n", LocalTime(2001, 3, 3, 10, 0, 0));
    Write("new.txt", "new contents\n", LocalTime(2020, 3, 3, 10, 0, 0));

    command = Command(PZIP_ADD, "dated.zip", "old.txt new.txt");
    command.afterDateFlag = 1;
    // The date falls between the two files: the one from 2001 stays out and the one from 2020 goes
    // in.
    command.lpszDate = Keep("010110");
    ASSERT_EQ(PZIP(&command), 0);
    ExpectArchive(dir_ / "dated.zip", {{"old.txt", "old contents\n"}, {"new.txt", "new contents\n"}});
    RawArchive after = ParseArchiveFile(dir_ / "dated.zip");
    EXPECT_TRUE(after.entries[0].record == before.entries[0].record);
}

TEST_F(PipelineActions, ArchiveIsNeverAddedToItself) {
    Write("one.txt", "one\n", OLD_TIME);
    ZipCommand command = Command(PZIP_ADD, "self.zip", "one.txt");
    ASSERT_EQ(PZIP(&command), 0);
    Write("two.txt", "two\n", OLD_TIME);
    // By now the pattern also matches self.zip, which must not appear among the entries.
    command = Command(PZIP_ADD, "self.zip", "*.*");
    ASSERT_EQ(PZIP(&command), 0);
    ExpectArchive(dir_ / "self.zip", {{"one.txt", "one\n"}, {"two.txt", "two\n"}});
}

TEST_F(PipelineActions, EmptyFileAndIncompressibleFileAreStored) {
    Write("empty.txt", "", OLD_TIME);
    std::string noise = pztest::RandomBytes(3000, 7);
    Write("noise.bin", noise, OLD_TIME);
    // The contents would deflate well, so only the suffix of the name can cause this entry to be
    // stored.
    Write("keep.zip", Text("looks compressible", 200), OLD_TIME);
    ZipCommand command = Command(PZIP_ADD, "stored.zip", "empty.txt noise.bin keep.zip");
    ASSERT_EQ(PZIP(&command), 0);
    ExpectArchive(dir_ / "stored.zip",
                  {{"empty.txt", ""}, {"noise.bin", noise}, {"keep.zip", Text("looks compressible", 200)}});
    RawArchive archive = ParseArchiveFile(dir_ / "stored.zip");
    ASSERT_EQ(archive.entries.size(), 3u);
    for (const RawEntry &entry : archive.entries) {
        EXPECT_EQ(entry.method, 0) << entry.name;
        // 10 stands for version 1.0, enough for stored data; a deflated entry needs 20.
        EXPECT_EQ(entry.versionNeeded, 10) << entry.name;
        // Bit 3 announces a descriptor behind the data. It must be clear, which means the local
        // header itself carries the CRC and sizes.
        EXPECT_EQ(entry.localFlags & 8, 0) << entry.name << " has a data descriptor";
    }
    // The CRC-32 of no bytes is 0.
    EXPECT_EQ(archive.entries[0].crc, 0u);
}

TEST_F(PipelineActions, MoveDeletesFilesThenEmptiedDirectoriesAfterSuccess) {
    Write("tree/top.txt", "top\n", OLD_TIME);
    Write("tree/deep/inner.txt", "inner\n", OLD_TIME);
    ZipCommand command = Command(PZIP_ADD, "moved.zip", "tree");
    command.recurseFlag = 1;
    command.deleteOriginalFlag = 1;
    ASSERT_EQ(PZIP(&command), 0);
    std::vector<pztest::ReadEntry> read = pztest::ReadWithPython(dir_ / "moved.zip");
    // Looked up by name, so the test does not depend on the order in which the tree is walked. A
    // missing name yields an empty string and fails the comparison.
    std::map<std::string, std::string> byName;
    for (auto &entry : read) byName[entry.name] = entry.data;
    EXPECT_EQ(byName["tree/top.txt"], "top\n");
    EXPECT_EQ(byName["tree/deep/inner.txt"], "inner\n");
    EXPECT_EQ(pztest::CheckWith7z(dir_ / "moved.zip"), "");
    EXPECT_EQ(pztest::CheckWithUnzip(dir_ / "moved.zip"), "");
    // A directory can be removed only once it is empty, so the absence of tree shows that both
    // files and tree/deep went first.
    EXPECT_FALSE(pztest::FileExists(dir_ / "tree"));
}

TEST_F(PipelineActions, UpdateWithNothingNewerMovesTheUpToDateFiles) {
    MakeBaseArchive();
    // Gives b.txt its archived text and time again, so neither named file is newer than its entry.
    Write("b.txt", Text("bravo", 300), OLD_TIME);
    std::filesystem::remove(dir_ / "d.txt");
    ZipCommand command = Command(PZIP_UPDATE, "base.zip", "a.txt b.txt");
    command.deleteOriginalFlag = 1;
    ASSERT_EQ(PZIP(&command), 0);
    // The archive is not rewritten, yet the two named files count as safely held and are deleted;
    // c.txt was not named and stays.
    EXPECT_TRUE(pztest::ReadFile(dir_ / "base.zip") == oldBytes_);
    EXPECT_FALSE(pztest::FileExists(dir_ / "a.txt"));
    EXPECT_FALSE(pztest::FileExists(dir_ / "b.txt"));
    EXPECT_TRUE(pztest::FileExists(dir_ / "c.txt"));
}

TEST_F(PipelineActions, GrowInPlaceAppendsBehindTheOldEntries) {
    MakeBaseArchive();
    // An unchanged inode shows that the file itself was extended and not replaced by another under
    // the same name.
    ino_t inode = FileInode(dir_ / "base.zip");
    ZipCommand command = Command(PZIP_ADD, "base.zip", "d.txt");
    command.growExistingFlag = 1;
    ASSERT_EQ(PZIP(&command), 0);
    std::string now = pztest::ReadFile(dir_ / "base.zip");
    EXPECT_EQ(FileInode(dir_ / "base.zip"), inode);
    ASSERT_GT(now.size(), old_.centralStart);
    // Everything before the old central directory, that is the three local records, stays
    // untouched; the new entry starts where that directory stood.
    EXPECT_TRUE(now.compare(0, old_.centralStart, oldBytes_, 0, old_.centralStart) == 0);
    ExpectArchive(dir_ / "base.zip", {{"a.txt", Text("alpha", 300)},
                                      {"b.txt", Text("bravo", 300)},
                                      {"c.txt", Text("charlie", 300)},
                                      {"d.txt", Disk("d.txt")}});
}

TEST_F(PipelineActions, GrowWithAnEntryToReplaceRewritesThroughATemporaryArchive) {
    MakeBaseArchive();
    ino_t inode = FileInode(dir_ / "base.zip");
    ZipCommand command = Command(PZIP_UPDATE, "base.zip", "b.txt");
    command.growExistingFlag = 1;
    command.compFactor = 1;
    ASSERT_EQ(PZIP(&command), 0);
    // A replaced entry cannot simply be appended, so the flag gives way and a new file takes over
    // the archive's name.
    EXPECT_NE(FileInode(dir_ / "base.zip"), inode);
    ExpectArchive(dir_ / "base.zip",
                  {{"a.txt", Text("alpha", 300)}, {"b.txt", Disk("b.txt")}, {"c.txt", Text("charlie", 300)}});
    ExpectRawAndNew({"a.txt", "c.txt"}, {"b.txt"});
    EXPECT_TRUE(TempFilesIn(dir_.path()).empty());
}

TEST_F(PipelineActions, CommentIsSetAndKeptByLaterRuns) {
    Write("a.txt", "a\n", OLD_TIME);
    ZipCommand command = Command(PZIP_ADD, "comment.zip", "a.txt");
    command.addCommentFlag = 1;
    command.lpszComment = Keep("made by the pipeline test");
    ASSERT_EQ(PZIP(&command), 0);
    EXPECT_EQ(ParseArchiveFile(dir_ / "comment.zip").comment, "made by the pipeline test");
    Write("b.txt", "b\n", OLD_TIME);
    // This command does not set addCommentFlag, so the comment can only come from the archive
    // itself.
    command = Command(PZIP_ADD, "comment.zip", "b.txt");
    ASSERT_EQ(PZIP(&command), 0);
    ExpectArchive(dir_ / "comment.zip", {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
    EXPECT_EQ(ParseArchiveFile(dir_ / "comment.zip").comment, "made by the pipeline test");
    // A shorter comment on a grown archive leaves nothing of the longer one.
    Write("c.txt", "c\n", OLD_TIME);
    command = Command(PZIP_ADD, "comment.zip", "c.txt");
    command.growExistingFlag = 1;
    command.addCommentFlag = 1;
    command.lpszComment = Keep("short");
    ASSERT_EQ(PZIP(&command), 0);
    ExpectArchive(dir_ / "comment.zip", {{"a.txt", "a\n"}, {"b.txt", "b\n"}, {"c.txt", "c\n"}});
    EXPECT_EQ(ParseArchiveFile(dir_ / "comment.zip").comment, "short");
}

TEST_F(PipelineActions, ArchiveTakesTheTimeOfItsNewestEntry) {
    // Even seconds fit the two-second steps of a DOS time, so the exact comparison at the end is
    // not upset by rounding.
    Write("older.txt", "older\n", LocalTime(2010, 1, 2, 3, 4, 6));
    Write("newest.txt", "newest\n", LocalTime(2012, 7, 8, 9, 10, 12));
    ZipCommand command = Command(PZIP_ADD, "timed.zip", "older.txt newest.txt");
    command.oldAsLatestFlag = 1;
    ASSERT_EQ(PZIP(&command), 0);
    ExpectArchive(dir_ / "timed.zip", {{"older.txt", "older\n"}, {"newest.txt", "newest\n"}});
    EXPECT_EQ(FileTime(dir_ / "timed.zip"), LocalTime(2012, 7, 8, 9, 10, 12));
}

TEST_F(PipelineActions, RepairWritesADamagedArchiveAnewWithoutItsPreamble) {
    MakeBaseArchive();
    // Junk in front, and the directory and end record cut off.
    std::string damaged = std::string(100, 'J') + oldBytes_.substr(0, old_.centralStart);
    pztest::WriteFile(dir_ / "broken.zip", damaged);
    ZipCommand command = Command(PZIP_ADD, "broken.zip", "");
    command.fixFlag = 1;
    ASSERT_EQ(PZIP(&command), 0);
    std::string repaired = pztest::ReadFile(dir_ / "broken.zip");
    // A local header signature at offset 0 shows that the 100 junk bytes were dropped. With the
    // central directory gone, the entries had to be found through their local headers.
    EXPECT_EQ(repaired.compare(0, 4, "PK\x03\x04"), 0);
    ExpectArchive(dir_ / "broken.zip",
                  {{"a.txt", Text("alpha", 300)}, {"b.txt", Text("bravo", 300)}, {"c.txt", Text("charlie", 300)}});
}

TEST_F(PipelineActions, LineEndsAreConvertedBothWays) {
    Write("unix.txt", "one\ntwo\nthree\n", OLD_TIME);
    Write("dos.txt", "one\r\ntwo\r\nthree\r\n", OLD_TIME);
    ZipCommand command = Command(PZIP_ADD, "tocrlf.zip", "unix.txt");
    command.convertLFtoCRLFFlag = 1;
    ASSERT_EQ(PZIP(&command), 0);
    ExpectArchive(dir_ / "tocrlf.zip", {{"unix.txt", "one\r\ntwo\r\nthree\r\n"}});

    // A second l (here from the environment) turns CR LF into LF.
    setenv("ZIPOPT", "-l", 1);
    // ZIPOPT is set only after the first run, which would otherwise have converted in the opposite
    // direction.
    command = Command(PZIP_ADD, "tolf.zip", "dos.txt");
    command.convertLFtoCRLFFlag = 1;
    ASSERT_EQ(PZIP(&command), 0);
    ExpectArchive(dir_ / "tolf.zip", {{"dos.txt", "one\ntwo\nthree\n"}});
}

}  // namespace
}  // namespace pipetest
