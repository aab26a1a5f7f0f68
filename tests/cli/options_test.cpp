// Each option of pzip reaches the library: shown by what it does to the
// archive (or to the files, or to what is printed), on temporary trees.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "cli_helpers.h"
#include "support/test_support.h"

using clitest::ArchiveInfo;
using clitest::ReadArchiveInfo;
using clitest::RunPzip;

namespace {

// Takes the list by value, so the caller's own order stays as it was.
std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// A work folder with a small tree in it; the archive goes beside the folder,
// named by its absolute path.
class PzipOptions : public ::testing::Test {
protected:
    // Must stay the first member: work and archive are initialised from it, in the order of
    // declaration.
    pztest::TempDir dir;
    std::string work = dir / "work";
    // Outside the work folder, so that a recursive scan of "." does not come across the archive
    // itself.
    std::string archive = dir / "out.zip";
    // 18 bytes of lines, 4000 letters and a line end: 4019 bytes that deflate very well.
    std::string text = "line one\nline two\n" + std::string(4000, 't') + "\n";

    void SetUp() override {
        pztest::WriteFile(work + "/a.txt", text);
        pztest::WriteFile(work + "/b.dat", std::string(5000, 'b'));
        pztest::WriteFile(work + "/tree/c.txt", "c\n");
        pztest::WriteFile(work + "/tree/sub/d.bin", pztest::RandomBytes(3000, 1));
    }

    // Runs inside the work folder, so tests name files relative to it. The environment takes words
    // of the form NAME=value.
    clitest::PzipRun Pzip(std::vector<std::string> args,
                          const std::vector<std::string> &environment = {}) {
        return RunPzip(work, args, environment);
    }

    // Has 7z check the archive before reading it, so a test that looks at entries through here
    // also tests that another program accepts the file. A failed check is reported, and the
    // reading still goes on.
    ArchiveInfo Archive() {
        EXPECT_EQ(pztest::CheckWith7z(archive), "");
        return ReadArchiveInfo(archive);
    }

    // Sorted, so the expected lists do not depend on the order in which pzip stores entries.
    std::vector<std::string> Names() { return Sorted(Archive().Names()); }
};

TEST_F(PzipOptions, AddsNamesWithSpacesAndPrintsTheSummary) {
    pztest::WriteFile(work + "/my file.txt", "spaces are part of the name\n");
    auto run = Pzip({archive, "my file.txt", "a.txt"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ArchiveInfo info = Archive();
    EXPECT_EQ(Sorted(info.Names()), (std::vector<std::string>{"a.txt", "my file.txt"}));
    ASSERT_NE(info.Find("my file.txt"), nullptr);
    EXPECT_EQ(info.Find("my file.txt")->data, "spaces are part of the name\n");
    // The second file holds 28 bytes, so the summary must say 4019 + 28 = 4047.
    size_t read = text.size() + 28;
    EXPECT_EQ(run.out, archive + ": 2 entries, " + std::to_string(read) + " bytes uncompressed, archive " +
                           std::to_string(pztest::ReadFile(archive).size()) + " bytes\n");
}

TEST_F(PzipOptions, ArchiveNameWithoutADotGetsZip) {
    // Runs in the parent folder with a relative archive name, because the completed name must show
    // both on disk and in the summary.
    auto run = RunPzip(dir.path(), {"plain", "work/a.txt"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(pztest::FileExists(dir / "plain.zip"));
    // The 20 characters compared end just before the byte count.
    EXPECT_EQ(run.out.substr(0, 20), "plain.zip: 1 entry, ");
}

TEST_F(PzipOptions, LevelsChooseStoringOrDeflating) {
    std::map<std::string, unsigned long long> sizes;
    // The empty string stands for a run without a level option, which must deflate as well.
    for (std::string level : {"-0", "-1", "-9", ""}) {
        std::remove(archive.c_str());
        std::vector<std::string> args = {archive, "a.txt", "b.dat"};
        if (!level.empty()) args.insert(args.begin(), level);
        ASSERT_EQ(Pzip(args).exitCode, 0) << level;
        ArchiveInfo info = Archive();
        ASSERT_EQ(info.entries.size(), 2u);
        for (const auto &entry : info.entries) {
            EXPECT_EQ(entry.method, level == "-0" ? 0 : 8) << level << " " << entry.name;
            // Adds up both entries. Stored they come to 4019 + 5000 = 9019 bytes, the figure that
            // -1 has to beat.
            sizes[level] += entry.compressedSize;
        }
    }
    // Input this repetitive may pack equally well at both levels, so a tie is allowed here.
    EXPECT_LE(sizes["-9"], sizes["-1"]);
    EXPECT_LT(sizes["-1"], sizes["-0"]);
}

TEST_F(PzipOptions, RecurseAndDirectoryEntries) {
    ASSERT_EQ(Pzip({archive, "tree"}).exitCode, 0);
    // Without -r a folder's name yields just the entry of the folder, nothing from inside it.
    EXPECT_EQ(Names(), (std::vector<std::string>{"tree/"}));
    std::remove(archive.c_str());
    ASSERT_EQ(Pzip({"-r", archive, "tree"}).exitCode, 0);
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"tree/", "tree/c.txt", "tree/sub/", "tree/sub/d.bin"}));
    std::remove(archive.c_str());
    ASSERT_EQ(Pzip({"-r", "-D", archive, "tree"}).exitCode, 0);
    // -D drops the entries of the folders themselves; the files keep their paths.
    EXPECT_EQ(Names(), (std::vector<std::string>{"tree/c.txt", "tree/sub/d.bin"}));
}

TEST_F(PzipOptions, CombinedLettersAreEachApplied) {
    // r, j, q and 0 in one word: recursive, no paths, quiet, stored.
    auto run = Pzip({"-rjq0", archive, "tree"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");  // quiet: no summary
    ArchiveInfo info = Archive();
    // j strips the folders from the names, and no folder entries remain.
    EXPECT_EQ(Sorted(info.Names()), (std::vector<std::string>{"c.txt", "d.bin"}));
    for (const auto &entry : info.entries) EXPECT_EQ(entry.method, 0);
}

TEST_F(PzipOptions, DosNamesWithK) {
    pztest::WriteFile(work + "/Long_File_Name.text", "x");
    ASSERT_EQ(Pzip({"-k", archive, "Long_File_Name.text"}).exitCode, 0);
    // The name is cut to 8 letters and the suffix to 3, in capitals: Long_File_Name becomes
    // LONG_FIL, text becomes TEX.
    EXPECT_EQ(Names(), (std::vector<std::string>{"LONG_FIL.TEX"}));
}

TEST_F(PzipOptions, LineEndsWithL) {
    pztest::WriteFile(work + "/lines.txt", "a\nb\n");
    ASSERT_EQ(Pzip({"-l", archive, "lines.txt"}).exitCode, 0);
    ArchiveInfo info = Archive();
    ASSERT_EQ(info.entries.size(), 1u);
    // Each line feed gains a carriage return, so 4 bytes become 6.
    EXPECT_EQ(info.entries[0].data, "a\r\nb\r\n");
}

TEST_F(PzipOptions, CommentWithZ) {
    ASSERT_EQ(Pzip({"-z", "made by the tests", archive, "a.txt"}).exitCode, 0);
    EXPECT_EQ(Archive().comment, "made by the tests");
    // The text may also be joined to the letter and follow the names. A later comment takes the
    // place of the earlier one.
    ASSERT_EQ(Pzip({archive, "b.dat", "-zsecond"}).exitCode, 0);
    EXPECT_EQ(Archive().comment, "second");
}

TEST_F(PzipOptions, DateFilterWithT) {
    // Only a.txt gets an old date; b.dat keeps the time at which SetUp wrote it, and so passes the
    // filter.
    clitest::SetFileDay(work + "/a.txt", 2001, 3, 4);
    ASSERT_EQ(Pzip({"-t", "010110", archive, "a.txt", "b.dat"}).exitCode, 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"b.dat"}));
}

TEST_F(PzipOptions, ArchiveTimeOfNewestEntryWithO) {
    clitest::SetFileDay(work + "/a.txt", 2005, 6, 15);
    clitest::SetFileDay(work + "/b.dat", 2004, 1, 2);
    ASSERT_EQ(Pzip({"-o", archive, "a.txt", "b.dat"}).exitCode, 0);
    struct stat entryFile, archiveFile;
    ASSERT_EQ(stat((work + "/a.txt").c_str(), &entryFile), 0);
    ASSERT_EQ(stat(archive.c_str(), &archiveFile), 0);
    // Zip's DOS times count in steps of two seconds, so the archive's time may be off by that much
    // from the file's.
    EXPECT_LE(std::labs(static_cast<long>(archiveFile.st_mtime - entryFile.st_mtime)), 2L);
}

TEST_F(PzipOptions, HiddenFilesWithS) {
    pztest::WriteFile(work + "/tree/.hidden", "h");
    ASSERT_EQ(Pzip({"-r", archive, "tree"}).exitCode, 0);
    auto names = Names();
    // Without S the scan must pass over the dot file; the second run differs in that letter alone.
    EXPECT_EQ(std::count(names.begin(), names.end(), "tree/.hidden"), 0);
    std::remove(archive.c_str());
    ASSERT_EQ(Pzip({"-rS", archive, "tree"}).exitCode, 0);
    names = Names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "tree/.hidden"), 1);
}

TEST_F(PzipOptions, StoredSuffixesWithN) {
    // The suffixes form one word, separated by colons. Files that carry one of them are stored
    // (method 0), and others are still deflated (method 8).
    ASSERT_EQ(Pzip({"-n", ".txt:.gz", archive, "a.txt", "b.dat"}).exitCode, 0);
    ArchiveInfo info = Archive();
    ASSERT_NE(info.Find("a.txt"), nullptr);
    ASSERT_NE(info.Find("b.dat"), nullptr);
    EXPECT_EQ(info.Find("a.txt")->method, 0);
    EXPECT_EQ(info.Find("b.dat")->method, 8);
}

TEST_F(PzipOptions, MoveWithM) {
    // A plain run comes first, to show that the original stays unless -m is given.
    ASSERT_EQ(Pzip({archive, "b.dat"}).exitCode, 0);
    EXPECT_TRUE(pztest::FileExists(work + "/b.dat"));
    ASSERT_EQ(Pzip({"-m", archive, "a.txt"}).exitCode, 0);
    EXPECT_FALSE(pztest::FileExists(work + "/a.txt"));
    ArchiveInfo info = Archive();
    ASSERT_NE(info.Find("a.txt"), nullptr);
    // The original is gone by now, so the archive has to hold its full contents.
    EXPECT_EQ(info.Find("a.txt")->data, text);
}

TEST_F(PzipOptions, FreshenUpdateAndDelete) {
    // The entry is made from a file dated 2001, so that the rewritten file below counts as newer.
    clitest::SetFileDay(work + "/a.txt", 2001, 3, 4);
    ASSERT_EQ(Pzip({archive, "a.txt"}).exitCode, 0);
    pztest::WriteFile(work + "/a.txt", "newer\n");  // dated now
    pztest::WriteFile(work + "/new.txt", "new\n");

    // -f renews a.txt but must not add new.txt, which has no entry yet. The same names given to -u
    // below do add it.
    ASSERT_EQ(Pzip({"-f", archive, "a.txt", "new.txt"}).exitCode, 0);
    ArchiveInfo info = Archive();
    EXPECT_EQ(Sorted(info.Names()), (std::vector<std::string>{"a.txt"}));
    EXPECT_EQ(info.Find("a.txt")->data, "newer\n");

    ASSERT_EQ(Pzip({"-u", archive, "a.txt", "new.txt"}).exitCode, 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "new.txt"}));

    ASSERT_EQ(Pzip({"-d", archive, "a.txt"}).exitCode, 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"new.txt"}));
}

TEST_F(PzipOptions, GrowInPlaceKeepsTheFile) {
    struct stat before, after;
    ASSERT_EQ(Pzip({archive, "a.txt"}).exitCode, 0);
    ASSERT_EQ(stat(archive.c_str(), &before), 0);
    ASSERT_EQ(Pzip({"-g", archive, "b.dat"}).exitCode, 0);
    ASSERT_EQ(stat(archive.c_str(), &after), 0);
    // The same inode means the same file on disk.
    EXPECT_EQ(before.st_ino, after.st_ino);  // appended to, not replaced
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "b.dat"}));
    // Without -g the archive is rewritten through a temporary file.
    ASSERT_EQ(Pzip({archive, "tree"}).exitCode, 0);
    // The variable before is used again here for the state after the rewrite. It is compared with
    // after, which still holds the state left by -g. A new file written beside the old one and
    // then put in its place has another inode.
    ASSERT_EQ(stat(archive.c_str(), &before), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
}

TEST_F(PzipOptions, TemporaryFolderWithB) {
    // A folder that does not exist has to make the run fail without leaving an archive, which
    // shows that the option's value is really used.
    auto run = Pzip({"-b", dir / "no such folder", archive, "a.txt"});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_FALSE(pztest::FileExists(archive));
    pztest::MakeDirs(dir / "temp");
    ASSERT_EQ(Pzip({"-b", dir / "temp", archive, "a.txt"}).exitCode, 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt"}));
}

// An archive cut before its central directory: refused as it is, repaired
// from its local headers with -F and with -FF.
TEST_F(PzipOptions, RepairWithFAndFF) {
    // Stored entries lie in the archive as plain bytes, so their lengths equal the sizes in the
    // headers.
    ASSERT_EQ(Pzip({"-0", archive, "a.txt", "b.dat"}).exitCode, 0);
    std::string whole = pztest::ReadFile(archive);
    // Finds the first central header. Neither file contains this signature, so the first match is
    // the directory. The cut then removes the directory and the end record, leaving only local
    // headers with their data.
    size_t directory = whole.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(directory, std::string::npos);
    std::string cut = whole.substr(0, directory);
    pztest::WriteFile(work + "/c.txt", "third\n");
    // The empty string means no repair option. That run must fail and leave the damaged bytes as
    // they were; the other two must recover both old entries and add c.txt.
    for (std::string fix : {"", "-F", "-FF"}) {
        pztest::WriteFile(archive, cut);
        std::vector<std::string> args = {archive, "c.txt"};
        if (!fix.empty()) args.insert(args.begin(), fix);
        auto run = Pzip(args);
        if (fix.empty()) {
            EXPECT_NE(run.exitCode, 0);
            EXPECT_EQ(pztest::ReadFile(archive), cut);  // left alone
            continue;
        }
        ASSERT_EQ(run.exitCode, 0) << fix << run.err;
        EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "b.dat", "c.txt"})) << fix;
    }
    // Fix harder measures the data itself: a local header that lies about
    // its size is repaired only by -FF.
    std::string lying = cut;
    // In a local header the compressed size is at offset 18, and the first header starts the file.
    // A zero there claims that a.txt has no data, although its 4019 bytes follow.
    std::memset(&lying[18], 0, 4);  // compressed size of the first entry
    pztest::WriteFile(archive, lying);
    ASSERT_EQ(Pzip({"-FF", archive, "c.txt"}).exitCode, 0);
    ArchiveInfo info = Archive();
    ASSERT_NE(info.Find("a.txt"), nullptr);
    EXPECT_EQ(info.Find("a.txt")->data, text);
    // Both old entries and the new one: the false size must not cost b.dat either.
    EXPECT_EQ(info.entries.size(), 3u);
}

TEST_F(PzipOptions, VolumeLabelOptionIsTaken) {
    // This system has no volume labels: -$ is accepted and adds nothing.
    auto run = Pzip({"-$", archive, "a.txt"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt"}));
}

TEST_F(PzipOptions, QuietSilencesWarningsAndTheSummary) {
    auto run = Pzip({archive, "a.txt", "nothere"});
    // A name that matches nothing is only a warning as long as another name gives work to do. When
    // it is the sole name, the run ends with code 12, as ExitStatusIsTheResponseCode shows.
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_NE(run.err.find("pzip: Pelkorn warning: name not matched: nothere\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.out, "");
    // The quiet run starts without an archive, so the list of names at the end is its own work.
    std::remove(archive.c_str());
    run = Pzip({"-q", archive, "a.txt", "nothere"});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt"}));
}

TEST_F(PzipOptions, IncludeAndExcludePatterns) {
    ASSERT_EQ(Pzip({"-r", archive, ".", "-i", "*.txt"}).exitCode, 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "tree/c.txt"}));
    std::remove(archive.c_str());
    // Several patterns up to the next option; "--" ends them too.
    ASSERT_EQ(Pzip({archive, "-x", "*.txt", "*.bin", "-r", "--", "tree", "b.dat"}).exitCode, 0);
    // The patterns take out tree/c.txt and tree/sub/d.bin but match no folder, so the folder
    // entries remain. The -r after the patterns ends their list and still applies.
    EXPECT_EQ(Names(), (std::vector<std::string>{"b.dat", "tree/", "tree/sub/"}));
}

TEST_F(PzipOptions, LogWithPzipLogDir) {
    std::string logs = dir / "logs";
    pztest::MakeDirs(logs);
    ASSERT_EQ(Pzip({archive, "a.txt"}, {"PZIP_LOG_DIR=" + logs}).exitCode, 0);
    // The variable only says where the log goes; without --log nothing is written there.
    EXPECT_FALSE(pztest::FileExists(logs + "/PELKORN.LOG"));
    ASSERT_EQ(Pzip({"--log", archive, "b.dat"}, {"PZIP_LOG_DIR=" + logs}).exitCode, 0);
    std::string log = pztest::ReadFile(logs + "/PELKORN.LOG");
    EXPECT_NE(log.find("--- ZIP Command, Incoming Values ---"), std::string::npos);
    // The log ends its lines with a carriage return and a line feed.
    EXPECT_NE(log.find("ZIP response: 0  \r\n"), std::string::npos);
}

TEST_F(PzipOptions, ExitStatusIsTheResponseCode) {
    auto run = Pzip({archive, "nothere"});
    EXPECT_EQ(run.exitCode, 12);
    EXPECT_NE(run.err.find("pzip: ZIP error: Nothing to do! ("), std::string::npos) << run.err;
    // The last 30 characters are exactly the closing line, so this also proves that nothing is
    // printed after it. The 41 characters further down serve the same purpose.
    EXPECT_EQ(run.err.substr(run.err.size() - 30), "pzip: code 12: Nothing to do!\n");
    EXPECT_EQ(run.out, "");

    run = Pzip({"-t", "133199", archive, "a.txt"});
    EXPECT_EQ(run.exitCode, 16);
    EXPECT_NE(run.err.find("invalid date entered for -t option"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - 41), "pzip: code 16: Invalid command arguments\n");

    // Filler around a lone local header signature, with no central directory and no end record:
    // this cannot be read as an archive.
    pztest::WriteFile(archive, std::string(100, 'x') + "PK\x03\x04" + std::string(10, 'y'));
    run = Pzip({archive, "a.txt"});
    EXPECT_NE(run.exitCode, 0);
    // Only the last line is compared, as other messages may come before it. The status is 2 or
    // another code, and the text expected follows from the one returned.
    EXPECT_EQ(run.err.substr(run.err.rfind("pzip: code ")),
              "pzip: code " + std::to_string(run.exitCode) + ": " +
                  (run.exitCode == 2 ? "Unexpected end of zip file" : "Zip file structure invalid") +
                  "\n");
}

// The thread count changes nothing in the archive; it may stand anywhere
// before "--".
TEST_F(PzipOptions, ThreadCountsGiveTheSameArchive) {
    std::string first;
    for (const char *count : {"1", "0", "3", "256"}) {
        std::remove(archive.c_str());
        // The option stands between the archive's name and the files, to show that its place does
        // not matter.
        auto run = Pzip({"-r", archive, "--threads", count, "a.txt", "b.dat", "tree"});
        ASSERT_EQ(run.exitCode, 0) << count << ": " << run.err;
        std::string bytes = pztest::ReadFile(archive);
        // The archive of the first run, with one thread, becomes the model for the others.
        if (first.empty()) first = bytes;
        // Compared inside EXPECT_TRUE, so a failure does not print the binary contents of two
        // archives.
        EXPECT_TRUE(bytes == first) << count << " threads";
    }
    EXPECT_EQ(pztest::CheckWithUnzip(archive), "");
}

// A file called "-m" is a name, not the option that deletes the originals.
TEST_F(PzipOptions, NamesThatBeginWithADash) {
    pztest::WriteFile(work + "/-m", "dash\n");
    auto run = Pzip({archive, "a.txt", "--", "-m"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The dash sorts before the letters, so -m comes first.
    EXPECT_EQ(Names(), (std::vector<std::string>{"-m", "a.txt"}));
    // Had -m been taken as the option, a.txt would have been moved into the archive and deleted.
    // Both files must still be there.
    EXPECT_TRUE(pztest::FileExists(work + "/-m"));
    EXPECT_TRUE(pztest::FileExists(work + "/a.txt"));
    // The same holds for deleting: after "--" the word names the entry to remove.
    ASSERT_EQ(Pzip({"-d", archive, "--", "-m"}).exitCode, 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt"}));
}

}  // namespace
