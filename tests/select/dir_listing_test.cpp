// The platform's stand-in for the DOS directory listing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/dir_listing.h"
#include "platform/fault.h"
#include "support/test_support.h"

namespace {

// Each name with what the status listed with it says it is: 'f' a regular
// file, 'd' a directory, 'o' anything else, '?' not examined.
std::vector<std::pair<std::string, char>> List(const std::string &path, bool includeHidden) {
    DirListing listing;
    // A plain bool serves as the options argument: false asks for no options, and true brings in
    // the names with a leading dot.
    EXPECT_EQ(ListDirectory(path.c_str(), includeHidden, &listing), 0);
    std::vector<std::pair<std::string, char>> entries;
    for (uint32_t i = 0; i < listing.count; ++i) {
        const ListedEntry &entry = listing.entries[i];
        // The examined flag has to be tested first, because the status of an entry that was not
        // examined describes nothing. A dangling link thus gives '?', while a pipe, which was
        // examined but is neither file nor directory, gives 'o'.
        char kind = !entry.examined ? '?' : S_ISREG(entry.status.mode) ? 'f' : S_ISDIR(entry.status.mode) ? 'd' : 'o';
        entries.emplace_back(entry.name, kind);
    }
    // The names were copied into strings above, so the result outlives the listing's own memory.
    ReleaseListing(&listing);
    return entries;
}

// Names that are neither files nor directories are listed too, so that the
// scan can say why it leaves them out; links are followed.
TEST(DirListing, ListsEveryNameSortedWithItsStatus) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "b.txt", "1");
    // Differs from b.txt only in case, so the test needs a file system that keeps the two apart;
    // otherwise this write would replace the other file and the counts below would be one short.
    pztest::WriteFile(dir / "B.txt", "1");
    pztest::WriteFile(dir / "_x", "1");
    // The byte 0xE4 lies above ASCII. It must sort last, which holds only if bytes are compared as
    // unsigned: as a signed char it would be -28 and come first.
    pztest::WriteFile(dir / "\xE4rger", "1");
    pztest::WriteFile(dir / ".profile", "1");
    pztest::WriteFile(dir / "ro", "1");
    ASSERT_EQ(chmod((dir / "ro").c_str(), 0444), 0);
    pztest::MakeDirs(dir / "sub");
    pztest::MakeDirs(dir / ".git");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
    ASSERT_EQ(symlink("b.txt", (dir / "to_file").c_str()), 0);
    ASSERT_EQ(symlink("sub", (dir / "to_dir").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);

    using Entries = std::vector<std::pair<std::string, char>>;
    // Byte order, not alphabetical: 'B' (0x42), '_' (0x5F), 'b' (0x62), and 0xE4 at the end. The
    // dangling link keeps its place although following it finds no status.
    EXPECT_EQ(List(dir.path(), false), (Entries{{"B.txt", 'f'},
                                                {"_x", 'f'},
                                                {"b.txt", 'f'},
                                                {"dangling", '?'},
                                                {"pipe", 'o'},
                                                {"ro", 'f'},
                                                {"sub", 'd'},
                                                {"to_dir", 'd'},
                                                {"to_file", 'f'},
                                                {"\xE4rger", 'f'}}));
    Entries all = List(dir.path(), true);
    // The ten names above plus .git and .profile. A dot is 0x2E, below 'B', so these two take the
    // first places.
    ASSERT_EQ(all.size(), 12u);
    EXPECT_EQ(all[0], (std::pair<std::string, char>{".git", 'd'}));
    EXPECT_EQ(all[1], (std::pair<std::string, char>{".profile", 'f'}));

    // The status is the one the system gives for the name.
    DirListing listing;
    ASSERT_EQ(ListDirectory(dir.path().c_str(), false, &listing), 0);
    struct stat target;
    ASSERT_EQ(stat((dir / "b.txt").c_str(), &target), 0);
    for (uint32_t i = 0; i < listing.count; ++i) {
        // The full list checked above already proves that to_file is there, so the loop needs no
        // check of its own that it met the name.
        if (std::string(listing.entries[i].name) != "to_file") continue;
        // stat follows links, so these values are b.txt's. The link's own status would show
        // another inode, and a size of 5, the length of the text "b.txt", instead of 1.
        EXPECT_EQ(listing.entries[i].status.inode, static_cast<uint64_t>(target.st_ino));
        EXPECT_EQ(listing.entries[i].status.device, static_cast<uint64_t>(target.st_dev));
        EXPECT_EQ(listing.entries[i].status.size, 1);
        EXPECT_EQ(listing.entries[i].status.modifyTime, static_cast<int64_t>(target.st_mtime));
    }
    ReleaseListing(&listing);
}

// The listing's options: hidden names marked (listed, never examined),
// links with their own status; a link is said to be one either way.
TEST(DirListing, MarksHiddenNamesAndKeepsLinksOwnStatus) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "file", "1");
    pztest::WriteFile(dir / ".hidden", "1");
    pztest::MakeDirs(dir / "sub");
    ASSERT_EQ(symlink("sub", (dir / "to_dir").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
    // name, hidden, isLink, kind ('f', 'd', 'l', '?' not examined)
    using Row = std::tuple<std::string, bool, bool, char>;
    auto list = [&](uint32_t options) {
        DirListing listing;
        EXPECT_EQ(ListDirectory(dir.path().c_str(), options, &listing), 0);
        std::vector<Row> rows;
        for (uint32_t i = 0; i < listing.count; ++i) {
            const ListedEntry &e = listing.entries[i];
            // 'l' can come up only when the status is the link's own; a followed link shows its
            // target's kind.
            char kind = !e.examined ? '?' : S_ISREG(e.status.mode) ? 'f' : S_ISDIR(e.status.mode) ? 'd'
                                                          : S_ISLNK(e.status.mode) ? 'l' : 'o';
            rows.emplace_back(e.name, e.hidden, e.isLink, kind);
        }
        ReleaseListing(&listing);
        return rows;
    };
    // Without LIST_OWN_STATUS a link shows its target's kind beside isLink, so to_dir is 'd' and
    // dangling, with no target, stays unexamined.
    EXPECT_EQ(list(LIST_MARK_HIDDEN), (std::vector<Row>{{".hidden", true, false, '?'},
                                                        {"dangling", false, true, '?'},
                                                        {"file", false, false, 'f'},
                                                        {"sub", false, false, 'd'},
                                                        {"to_dir", false, true, 'd'}}));
    // LIST_HIDDEN takes dot names in as ordinary ones: examined, and not marked hidden. With its
    // own status even the dangling link can be examined.
    EXPECT_EQ(list(LIST_HIDDEN | LIST_OWN_STATUS), (std::vector<Row>{{".hidden", false, false, 'f'},
                                                                     {"dangling", false, true, 'l'},
                                                                     {"file", false, false, 'f'},
                                                                     {"sub", false, false, 'd'},
                                                                     {"to_dir", false, true, 'l'}}));
}

// Directory, archive, read-only by the mode, hidden by a leading dot.
TEST(DirListing, DosAttributesOfAFile) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "plain", "1");
    pztest::WriteFile(dir / "ro", "1");
    ASSERT_EQ(chmod((dir / "ro").c_str(), 0444), 0);
    pztest::WriteFile(dir / ".profile", "1");
    pztest::MakeDirs(dir / "sub");
    pztest::MakeDirs(dir / ".git");
    // The values are sums of bits: 0x20 archive, 0x10 directory, 0x02 hidden, 0x01 read-only. So
    // ro is 0x20 + 0x01, and .git is 0x10 + 0x02, a directory having no archive bit.
    const std::pair<const char *, int> cases[] = {
        {"plain", 0x20}, {"ro", 0x21}, {".profile", 0x22}, {"sub", 0x10}, {".git", 0x12}};
    for (const auto &c : cases) {
        const std::string path = dir / c.first;
        struct stat status;
        ASSERT_EQ(stat(path.c_str(), &status), 0) << c.first;
        // For root, access grants writing even to a 0444 file, so the read-only bit of ro has to
        // come from the mode as well as from this flag.
        EXPECT_EQ(MakeDosAttributes(status.st_mode, path.c_str(), access(path.c_str(), W_OK) == 0), c.second)
            << c.first;
    }
    // A process that may not write the file sees it read-only, whatever the mode.
    EXPECT_EQ(MakeDosAttributes(S_IFREG | 0644, "a/plain", false), 0x21);
}

TEST(DirListing, ReportsWhatCannotBeListed) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "file", "x");
    DirListing listing;
    EXPECT_EQ(ListDirectory((dir / "absent").c_str(), false, &listing), -1);
    EXPECT_EQ(listing.count, 0u);
    // The struct goes into this call without a release after the failed one, so a failure must
    // leave nothing in it that needs releasing.
    EXPECT_EQ(ListDirectory((dir / "file").c_str(), false, &listing), -1);
    ReleaseListing(&listing);
    pztest::MakeDirs(dir / "empty");
    // Hidden names are asked for and the count is still 0, so the system's own "." and ".."
    // entries are never listed.
    EXPECT_EQ(ListDirectory((dir / "empty").c_str(), true, &listing), 0);
    EXPECT_EQ(listing.count, 0u);
    ReleaseListing(&listing);
}

TEST(DirListing, ShortMemoryLeavesNothingBehind) {
    pztest::TempDir dir;
    for (int i = 0; i < 40; ++i) pztest::WriteFile(dir / (std::string(1, 'f').append(std::to_string(i))), "");
    // Each round makes the nth allocation fail and leaves file operations alone. Once n passes the
    // last allocation the listing makes, nothing fails and all 40 names must be there; a partial
    // list is never accepted.
    for (int n = 1; n <= 45; ++n) {
        ArmFault(0, n);
        DirListing listing;
        int16_t r = ListDirectory(dir.path().c_str(), false, &listing);
        // Disarmed before the checks, so that a fault not yet reached cannot strike an allocation
        // outside the listing.
        DisarmFault();
        if (r == 0) {
            EXPECT_EQ(listing.count, 40u);
        } else {
            EXPECT_EQ(r, ERR_MEMORY);
            EXPECT_EQ(listing.count, 0u);
        }
        // Runs after success and failure alike, so releasing a failed listing has to be harmless.
        ReleaseListing(&listing);
    }
}

TEST(DirListing, NoVolumeLabel) {
    // The three outputs stay unset, since only the false result is looked at.
    char name[13];
    uint32_t time;
    uint8_t attributes;
    EXPECT_FALSE(FindVolumeLabel('C', name, sizeof name, &time, &attributes));
    EXPECT_FALSE(FindVolumeLabel(0, name, sizeof name, &time, &attributes));
}

}  // namespace
