// The platform layer: fault injection makes exactly the chosen operation
// fail, a read stream's seeks land where the file says, and messages reach
// the installed handler one call per message.
#include <gtest/gtest.h>

#include "platform/fault.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "platform/message_box.h"
#include "support/test_support.h"

// Drives the platform wrappers for files, memory and messages and checks what their callers see.
// ArmFault picks a file operation or an allocation by its number, counted from the call itself,
// and DisarmFault ends the injection. The message test swaps handlers and reads back what the last
// one installed received.
TEST(FaultInjection, FailsOnlyTheChosenOperation) {
    pztest::TempDir dir;
    std::string name = dir / "f.bin";
    for (int n = 1; n <= 3; ++n) {
        ArmFault(n, 0);
        Stream *stream = OpenStream(name.c_str(), "wb");  // operation 1
        if (n == 1) {
            EXPECT_EQ(stream, nullptr);
            // With the open failed there is no stream to write or close.
            continue;
        }
        ASSERT_NE(stream, nullptr);
        size_t wrote = WriteStream("abc", 3, stream);      // operation 2
        EXPECT_EQ(wrote, n == 2 ? 0u : 3u);
        EXPECT_EQ(StreamHasError(stream), n == 2);
        EXPECT_EQ(CloseStream(stream), n == 3 ? -1 : 0);   // operation 3
        // A failed operation is counted too, and the count starts again with each ArmFault, so
        // passes 2 and 3 both end at 3.
        EXPECT_EQ(CountedOperations(), 3);
    }
    DisarmFault();
}

TEST(FaultInjection, FailsTheChosenAllocation) {
    ArmFault(0, 2);
    void *first = AllocMemory(10);
    void *second = AllocMemory(10);
    void *third = AllocMemory(10);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    FreeMemory(first);
    FreeMemory(third);
    DisarmFault();
}

// A read stream skips forward inside the bytes it has buffered without
// asking the system; every step, inside the buffer, to its very end, past
// it and backwards, must leave the stream where a plain seek would: the
// next bytes read and the position told are the file's.
TEST(StreamSeek, StepsForwardAndBackLandWhereTheFileSays) {
    pztest::TempDir dir;
    std::string name = dir / "steps.bin";
    std::string bytes = pztest::RandomBytes(300000, 4);
    pztest::WriteFile(name, bytes);
    for (size_t buffer : {size_t{0}, size_t{4096}, size_t{65536}}) {
        SCOPED_TRACE("buffer " + std::to_string(buffer));
        Stream *stream = OpenStream(name.c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        if (buffer != 0) {
            ASSERT_EQ(SetStreamBuffer(stream, buffer), 0);
        }
        // Steps between reads of 5 bytes: small, up to and past a 4 KB or
        // 64 KB buffer's end, one that lands exactly on it, and backwards.
        const int64_t steps[] = {0, 1, 30, 4086, 4091, 5000, -7000, 65536, 60000, -1, 100000};
        int64_t at = 0;
        for (int64_t step : steps) {
            char got[5];
            ASSERT_EQ(ReadStream(got, 5, stream), 5u);
            EXPECT_EQ(std::string(got, 5), bytes.substr(static_cast<size_t>(at), 5)) << "before step " << step;
            at += 5;
            ASSERT_EQ(SeekStream(stream, step, SEEK_CUR), 0) << "step " << step;
            at += step;
            EXPECT_EQ(TellStream(stream), at) << "step " << step;
        }
        char got[5];
        ASSERT_EQ(ReadStream(got, 5, stream), 5u);
        EXPECT_EQ(std::string(got, 5), bytes.substr(static_cast<size_t>(at), 5));
        at += 5;
        // Past the end: the read finds nothing, and a step back reads again.
        ASSERT_EQ(SeekStream(stream, static_cast<int64_t>(bytes.size()) - at, SEEK_CUR), 0);
        EXPECT_EQ(ReadStream(got, 1, stream), 0u);
        ASSERT_EQ(SeekStream(stream, -3, SEEK_CUR), 0);
        ASSERT_EQ(ReadStream(got, 3, stream), 3u);
        EXPECT_EQ(std::string(got, 3), bytes.substr(bytes.size() - 3));
        EXPECT_FALSE(StreamHasError(stream));
        EXPECT_EQ(CloseStream(stream), 0);
    }
}

TEST(MessageBox, HandlerGetsCaptionAndExactText) {
    pztest::MessageCatcher catcher;
    // Both ways of removing a handler are used, so the second catcher starts with none installed.
    InstallMessageHandler(nullptr, nullptr);
    PZIPSetMessageHandler(nullptr, nullptr);
    pztest::MessageCatcher second;  // installs itself
    ShowMessageBox("Pelkorn ZIP Alert", "ZIP error: x (y)\n");
    ASSERT_EQ(second.texts.size(), 1u);
    EXPECT_EQ(second.captions[0], "Pelkorn ZIP Alert");
    EXPECT_EQ(second.texts[0], "ZIP error: x (y)\n");
}
