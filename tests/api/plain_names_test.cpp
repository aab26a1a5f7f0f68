// PZIPNames' names: wildcards matched by default, as hosts rely on; with the
// "plain-names" setting each name is exactly the file of those bytes. And a
// host may hand over any number of names, not only the 500 words the
// record's lists may give.
#include <algorithm>
#include <string>
#include <vector>

#include "command_fixture.h"

namespace {

class PlainNames : public CommandTest {
protected:
    void TearDown() override {
        PZIPSetOption("plain-names", nullptr);
        CommandTest::TearDown();
    }
    // The entries' names with the folder of the test cut off.
    std::vector<std::string> Stored() {
        std::vector<std::string> names;
        std::string folder = dir.path().substr(1) + "/";
        for (const pztest::ReadEntry &entry : pztest::ReadWithPython(archive))
            names.push_back(entry.name.rfind(folder, 0) == 0 ? entry.name.substr(folder.size()) : entry.name);
        std::sort(names.begin(), names.end());
        return names;
    }
};

}  // namespace

TEST_F(PlainNames, WildcardsMatchByDefaultAndNotWithTheSetting) {
    for (const char *name : {"a1.txt", "a2.txt", "a?.txt"}) pztest::WriteFile(dir / name, name);
    std::string pattern = dir / "a?.txt";
    const char *names[] = {pattern.c_str()};
    ASSERT_EQ(PZIPNames(&command, names, 1), PZIP_OK);
    EXPECT_EQ(Stored(), (std::vector<std::string>{"a1.txt", "a2.txt", "a?.txt"}));

    std::remove(archive.c_str());
    ASSERT_EQ(PZIPSetOption("plain-names", "1"), PZIP_OK);
    ASSERT_EQ(PZIPNames(&command, names, 1), PZIP_OK);
    EXPECT_EQ(Stored(), (std::vector<std::string>{"a?.txt"}));

    // A plain name that no file has matches nothing, even where it would
    // match files as a pattern.
    std::remove(archive.c_str());
    std::string missing = dir / "a*.txt";
    const char *none[] = {missing.c_str()};
    catcher.texts.clear();
    EXPECT_EQ(PZIPNames(&command, none, 1), ERR_NOTHING_TO_DO);
    EXPECT_TRUE(pztest::Contains(catcher.texts, "name not matched: " + missing));
    EXPECT_FALSE(pztest::FileExists(archive));
}

TEST_F(PlainNames, AHostMayNameMoreFilesThanTheListsHoldWords) {
    std::vector<std::string> files;
    for (int k = 0; k < 1200; ++k) {
        std::string name = "f";
        name += std::to_string(k);
        files.push_back(dir / name);
        pztest::WriteFile(files.back(), std::to_string(k));
    }
    std::vector<const char *> names;
    for (const std::string &file : files) names.push_back(file.c_str());
    ASSERT_EQ(PZIPNames(&command, names.data(), static_cast<int32_t>(names.size())), PZIP_OK);
    EXPECT_EQ(Stored().size(), files.size());
    EXPECT_EQ(pztest::CheckWithUnzip(archive), "");
}
