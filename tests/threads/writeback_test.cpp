// The writeback thread: asked to send a file's bytes on to the disk while
// they are still being written, it neither changes the file nor keeps its
// stop waiting for the disk.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/writeback.h"
#include "support/test_support.h"

namespace {

TEST(Writeback, LeavesTheFileAsWrittenWhileItGrows) {
    pztest::TempDir dir;
    std::string path = dir / "archive";
    int handle = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(handle, 0);
    std::string expected;
    // Begun past a part written before, as a grown archive is.
    std::string head = pztest::RandomBytes(5000, 1);
    ASSERT_EQ(write(handle, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    expected += head;
    Writeback *writeback = StartWriteback(handle, head.size());
    ASSERT_NE(writeback, nullptr);
    for (int n = 0; n < 40; ++n) {
        std::string piece = n % 3 == 0 ? pztest::RandomBytes(300000 + n, n) : pztest::Text("piece " + std::to_string(n), 40000);
        ASSERT_EQ(write(handle, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        expected += piece;
        // Asked often, sometimes for less than before: only growth counts.
        WriteBackUpTo(writeback, expected.size());
        if (n % 7 == 0) WriteBackUpTo(writeback, expected.size() / 2);
    }
    // A part rewritten behind the write point (a local header) is kept.
    ASSERT_EQ(pwrite(handle, "HEAD", 4, 6000), 4);
    expected.replace(6000, 4, "HEAD");
    StopWriteback(writeback);
    ASSERT_EQ(close(handle), 0);
    EXPECT_TRUE(pztest::ReadFile(path) == expected);
}

TEST(Writeback, StopsAtOnceWhenNeverAskedAndIgnoresNull) {
    pztest::TempDir dir;
    std::string path = dir / "empty";
    int handle = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(handle, 0);
    StopWriteback(StartWriteback(handle, 0));
    StopWriteback(nullptr);
    close(handle);
}

}  // namespace
