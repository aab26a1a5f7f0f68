// A link's target as an input of its own: its bytes exactly (never the file
// it leads to), measured as a file is, and a way back for every failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/fault.h"
#include "platform/file_ops.h"
#include "support/test_support.h"

namespace {

std::string ReadAll(int handle) {
    std::string bytes;
    char buffer[1000];
    for (;;) {
        int64_t got = ReadInputFile(handle, buffer, sizeof buffer);
        if (got <= 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
}

TEST(LinkTarget, GivesTheTargetsBytesNeverTheFile) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "file", "the file's own bytes");
    const std::string targets[] = {
        "file",                          // leads to a file
        "nowhere/at all",                // dangling, with a space
        "caf\xC3\xA9\nline\\back",       // any bytes but NUL
        std::string(4000, 'x'),          // near the longest a link holds
    };
    for (const std::string &target : targets) {
        std::string link = dir / "link";
        unlink(link.c_str());
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        int handle = OpenLinkTarget(link.c_str());
        ASSERT_GE(handle, 0) << target.substr(0, 20);
        EXPECT_EQ(MeasureInputFile(handle), static_cast<int64_t>(target.size()));
        EXPECT_EQ(ReadAll(handle), target);
        CloseInputFile(handle);
        EXPECT_TRUE(IsSymbolicLink(link.c_str()));
    }
    EXPECT_EQ(OpenLinkTarget((dir / "file").c_str()), -1) << "no link";
    EXPECT_FALSE(IsSymbolicLink((dir / "file").c_str()));
    EXPECT_EQ(OpenLinkTarget((dir / "absent").c_str()), -1);
}

TEST(LinkTarget, AFailingOpenGivesMinusOne) {
    pztest::TempDir dir;
    ASSERT_EQ(symlink("t", (dir / "link").c_str()), 0);
    ArmFault(1, 0);
    EXPECT_EQ(OpenLinkTarget((dir / "link").c_str()), -1);
    DisarmFault();
}

}  // namespace
