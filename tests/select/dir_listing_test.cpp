// The platform's stand-in for the DOS directory listing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/dir_listing.h"
#include "platform/fault.h"
#include "support/test_support.h"

namespace {

std::vector<std::pair<std::string, int>> List(const std::string &path, bool includeHidden) {
    DirListing listing;
    EXPECT_EQ(ListDirectory(path.c_str(), includeHidden, &listing), 0);
    std::vector<std::pair<std::string, int>> entries;
    for (uint32_t i = 0; i < listing.count; ++i)
        entries.emplace_back(listing.entries[i].name, listing.entries[i].attributes);
    ReleaseListing(&listing);
    return entries;
}

// Names that are neither files nor directories are listed too, with no
// attributes, so that the scan can say why it leaves them out.
TEST(DirListing, ListsEveryNameSortedWithDosAttributes) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "b.txt", "1");
    pztest::WriteFile(dir / "B.txt", "1");
    pztest::WriteFile(dir / "_x", "1");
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

    using Entries = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(List(dir.path(), false), (Entries{{"B.txt", 0x20},
                                                {"_x", 0x20},
                                                {"b.txt", 0x20},
                                                {"dangling", 0},
                                                {"pipe", 0},
                                                {"ro", 0x21},
                                                {"sub", 0x10},
                                                {"to_dir", 0x10},
                                                {"to_file", 0x20},
                                                {"\xE4rger", 0x20}}));
    Entries all = List(dir.path(), true);
    ASSERT_EQ(all.size(), 12u);
    EXPECT_EQ(all[0], (std::pair<std::string, int>{".git", 0x12}));
    EXPECT_EQ(all[1], (std::pair<std::string, int>{".profile", 0x22}));
}

TEST(DirListing, ReportsWhatCannotBeListed) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "file", "x");
    DirListing listing;
    EXPECT_EQ(ListDirectory((dir / "absent").c_str(), false, &listing), -1);
    EXPECT_EQ(listing.count, 0u);
    EXPECT_EQ(ListDirectory((dir / "file").c_str(), false, &listing), -1);
    ReleaseListing(&listing);
    pztest::MakeDirs(dir / "empty");
    EXPECT_EQ(ListDirectory((dir / "empty").c_str(), true, &listing), 0);
    EXPECT_EQ(listing.count, 0u);
    ReleaseListing(&listing);
}

TEST(DirListing, ShortMemoryLeavesNothingBehind) {
    pztest::TempDir dir;
    for (int i = 0; i < 40; ++i) pztest::WriteFile(dir / (std::string(1, 'f').append(std::to_string(i))), "");
    for (int n = 1; n <= 45; ++n) {
        ArmFault(0, n);
        DirListing listing;
        int16_t r = ListDirectory(dir.path().c_str(), false, &listing);
        DisarmFault();
        if (r == 0) {
            EXPECT_EQ(listing.count, 40u);
        } else {
            EXPECT_EQ(r, ERR_MEMORY);
            EXPECT_EQ(listing.count, 0u);
        }
        ReleaseListing(&listing);
    }
}

TEST(DirListing, NoVolumeLabel) {
    char name[13];
    uint32_t time;
    uint8_t attributes;
    EXPECT_FALSE(FindVolumeLabel('C', name, sizeof name, &time, &attributes));
    EXPECT_FALSE(FindVolumeLabel(0, name, sizeof name, &time, &attributes));
}

}  // namespace
