// The platform layer: fault injection makes exactly the chosen operation
// fail, and messages reach the installed handler one call per message.
#include <gtest/gtest.h>

#include "platform/fault.h"
#include "platform/file_ops.h"
#include "platform/memory.h"
#include "platform/message_box.h"
#include "support/test_support.h"

TEST(FaultInjection, FailsOnlyTheChosenOperation) {
    pztest::TempDir dir;
    std::string name = dir / "f.bin";
    for (int n = 1; n <= 3; ++n) {
        ArmFault(n, 0);
        Stream *stream = OpenStream(name.c_str(), "wb");  // operation 1
        if (n == 1) {
            EXPECT_EQ(stream, nullptr);
            continue;
        }
        ASSERT_NE(stream, nullptr);
        size_t wrote = WriteStream("abc", 3, stream);      // operation 2
        EXPECT_EQ(wrote, n == 2 ? 0u : 3u);
        EXPECT_EQ(StreamHasError(stream), n == 2);
        EXPECT_EQ(CloseStream(stream), n == 3 ? -1 : 0);   // operation 3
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

TEST(MessageBox, HandlerGetsCaptionAndExactText) {
    pztest::MessageCatcher catcher;
    InstallMessageHandler(nullptr, nullptr);
    PZIPSetMessageHandler(nullptr, nullptr);
    pztest::MessageCatcher second;  // installs itself
    ShowMessageBox("Pelkorn ZIP Alert", "ZIP error: x (y)\n");
    ASSERT_EQ(second.texts.size(), 1u);
    EXPECT_EQ(second.captions[0], "Pelkorn ZIP Alert");
    EXPECT_EQ(second.texts[0], "ZIP error: x (y)\n");
}
