// The status callbacks of PZIPVB against status controls of the test's own:
// every message a control receives is recorded, and the order and values are
// checked: read the text into 64 bytes; on a new text set it and reset the bar
// to 0; set the percentage; repaint.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/vb.h"
#include "platform/windows.h"
#include "pzip.h"
#include "support/test_support.h"

namespace {

struct Message {
    uint16_t message;
    uint16_t wParam;
    std::string text;   // the text of a set-text message

    bool operator==(const Message &other) const {
        return message == other.message && wParam == other.wParam && text == other.text;
    }
};

std::ostream &operator<<(std::ostream &out, const Message &m) {
    return out << "{0x" << std::hex << m.message << std::dec << ", " << m.wParam << ", \""
               << m.text << "\"}";
}

const Message kGet{PZ_SC_GETTEXT, 0, ""};
const Message kPaint{PZ_WM_PAINT, 0, ""};
Message Set(const std::string &text) { return {PZ_SC_SETTEXT, 0, text}; }
Message Percent(uint16_t percent) { return {PZ_SC_SETPERCENT, percent, ""}; }

// A status control as a host would make one: it shows a text and a bar and
// answers the read-text message by filling the 64-byte buffer.
struct FakeControl {
    std::string shown;
    int bar = 0;
    bool fillWholeBuffer = false;   // a careless control: no zero byte in 64
    std::vector<Message> received;
    uint16_t handle = 0;

    explicit FakeControl(const char *className) {
        handle = PZIPCreateWindow(className, Procedure, this);
    }
    ~FakeControl() { PZIPDestroyWindow(handle); }

    static intptr_t Procedure(uint16_t, uint16_t message, uint16_t wParam, intptr_t lParam,
                              void *context) {
        FakeControl *self = static_cast<FakeControl *>(context);
        Message m{message, wParam, ""};
        if (message == PZ_SC_SETTEXT) {
            m.text = reinterpret_cast<const char *>(lParam);
            self->shown = m.text;
        } else if (message == PZ_SC_GETTEXT) {
            char *buffer = reinterpret_cast<char *>(lParam);
            if (self->fillWholeBuffer) {
                std::memset(buffer, 'x', 64);
            } else {
                // Writes all 64 bytes, so a smaller buffer shows up under ASan.
                std::memset(buffer, 0, 64);
                std::strncpy(buffer, self->shown.c_str(), 63);
            }
        } else if (message == PZ_SC_SETPERCENT) {
            self->bar = wParam;
        }
        self->received.push_back(m);
        return 0;
    }
};

}  // namespace

TEST(VbStatus, MinorControlShowsEachNameAndItsPercentages) {
    FakeControl minor("QRV_VBSTATCONTROL");
    FakeControl major("MyQrv_VbStatControl2");
    ASSERT_NE(minor.handle, 0);
    ASSERT_NE(major.handle, 0);
    VbStatusWindows windows{minor.handle, major.handle};

    VbMinorStatus("docs/a.txt", 40, &windows);
    VbMinorStatus("docs/a.txt", 100, &windows);
    VbMinorStatus("docs/b.txt", 100, &windows);

    std::vector<Message> expected = {
        kGet, Set("docs/a.txt"), Percent(0), Percent(40), kPaint,
        kGet, Percent(100), kPaint,
        kGet, Set("docs/b.txt"), Percent(0), Percent(100), kPaint,
    };
    EXPECT_EQ(minor.received, expected);
    EXPECT_TRUE(major.received.empty());
    EXPECT_EQ(minor.shown, "docs/b.txt");
    EXPECT_EQ(minor.bar, 100);
}

TEST(VbStatus, MajorControlShowsItemNofM) {
    // The second control's class only contains the name once upper-cased.
    FakeControl minor("QRV_VBSTATCONTROL");
    FakeControl major("MyQrv_VbStatControl2");
    VbStatusWindows windows{minor.handle, major.handle};

    VbMajorStatus("Item 1 of 3", 33, &windows);
    VbMajorStatus("Item 2 of 3", 66, &windows);
    VbMajorStatus("Item 3 of 3", 100, &windows);

    std::vector<Message> expected = {
        kGet, Set("Item 1 of 3"), Percent(0), Percent(33), kPaint,
        kGet, Set("Item 2 of 3"), Percent(0), Percent(66), kPaint,
        kGet, Set("Item 3 of 3"), Percent(0), Percent(100), kPaint,
    };
    EXPECT_EQ(major.received, expected);
    EXPECT_TRUE(minor.received.empty());
}

TEST(VbStatus, OnlyStatusControlsAreDriven) {
    struct Case {
        const char *className;
        bool driven;
    } cases[] = {
        {"QRV_VBSTATCONTROL", true},
        {"qrv_vbstatcontrol", true},
        {"MyQrv_VbStatControl2", true},
        {"ThunderCommandButton", false},
        {"QRV_VBSTATCONTRO", false},
        {"QRV VBSTATCONTROL", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.className);
        FakeControl control(c.className);
        ASSERT_NE(control.handle, 0);
        VbStatusWindows windows{control.handle, control.handle};
        VbMinorStatus("x.txt", 50, &windows);
        VbMajorStatus("Item 1 of 1", 100, &windows);
        // The class-name query is a lookup, not a message: another class
        // receives nothing at all.
        EXPECT_EQ(control.received.empty(), !c.driven);
    }
}

TEST(VbStatus, HandleOfNoWindowOrNoPairDoesNothing) {
    FakeControl control("QRV_VBSTATCONTROL");
    uint16_t stale = PZIPCreateWindow("QRV_VBSTATCONTROL", FakeControl::Procedure, &control);
    PZIPDestroyWindow(stale);
    VbStatusWindows windows{stale, 0};
    VbMinorStatus("x.txt", 50, &windows);
    VbMajorStatus("Item 1 of 1", 100, &windows);
    VbMinorStatus("x.txt", 50, nullptr);
    VbMajorStatus("Item 1 of 1", 100, nullptr);
    EXPECT_TRUE(control.received.empty());
}

TEST(VbStatus, PercentIsSentAsItsLow16Bits) {
    FakeControl control("QRV_VBSTATCONTROL");
    VbStatusWindows windows{control.handle, 0};
    VbMinorStatus("x", 0x10007, &windows);
    ASSERT_FALSE(control.received.empty());
    EXPECT_EQ(control.received[control.received.size() - 2], Percent(7));
}

TEST(VbStatus, ControlThatFillsTheWholeBufferIsNotReadPast) {
    FakeControl control("QRV_VBSTATCONTROL");
    control.fillWholeBuffer = true;
    VbStatusWindows windows{control.handle, 0};
    // 63 'x' after the cut: the same as this text, so no new text is sent.
    std::string sixtyThree(63, 'x');
    VbMinorStatus(sixtyThree.c_str(), 10, &windows);
    std::vector<Message> expected = {kGet, Percent(10), kPaint};
    EXPECT_EQ(control.received, expected);
}

TEST(VbStatus, InstalledCallbacksFollowTheHandles) {
    FakeControl minor("QRV_VBSTATCONTROL");
    FakeControl major("QRV_VBSTATCONTROL");
    struct Case {
        uint16_t minorHandle, majorHandle;
    } cases[] = {{minor.handle, major.handle}, {minor.handle, 0}, {0, major.handle}, {0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.minorHandle << "," << c.majorHandle);
        VbStatusWindows windows{c.minorHandle, c.majorHandle};
        ZipCommand command{};
        int before = 0;
        command.lpMajorStatus = [](const char *, int32_t, void *) {};
        command.lpMajorUserData = &before;
        command.lpMinorStatus = command.lpMajorStatus;
        command.lpMinorUserData = &before;
        InstallVbCallbacks(&command, &windows);
        EXPECT_EQ(command.lpMinorStatus, c.minorHandle ? VbMinorStatus : nullptr);
        EXPECT_EQ(command.lpMinorUserData, c.minorHandle ? &windows : nullptr);
        EXPECT_EQ(command.lpMajorStatus, c.majorHandle ? VbMajorStatus : nullptr);
        EXPECT_EQ(command.lpMajorUserData, c.majorHandle ? &windows : nullptr);
    }
}

namespace {

// A block of blank fields with the given texts at the given offsets.
std::vector<char> MakeBlock(std::initializer_list<std::pair<int, std::string>> fields) {
    std::vector<char> block(VB_STRINGS_SIZE, ' ');
    for (const auto &[offset, text] : fields) std::memcpy(block.data() + offset, text.data(), text.size());
    return block;
}

}  // namespace

TEST(VbStatus, WholeRunDrivesBothControls) {
    pztest::TempDir dir;
    pztest::WriteFile(dir / "in/a.txt", pztest::RandomBytes(300000, 1));
    pztest::WriteFile(dir / "in/b.txt", std::string(50000, 'b'));
    FakeControl minor("QRV_VBSTATCONTROL");
    FakeControl major("MyQrv_VbStatControl2");
    FakeControl other("ThunderTextBox");
    std::vector<char> block = MakeBlock({
        {VB_ZIPFILE_OFFSET, dir / "out.zip"},
        {VB_ITEMLIST_OFFSET, (dir / "in/a.txt") + " " + (dir / "in/b.txt")},
    });
    ZipCommand command = pztest::MakeRecord(nullptr);
    command.quietFlag = 1;
    command.noDirectoryNamesFlag = 1;

    VbStatusWindows windows{minor.handle, major.handle};
    ASSERT_EQ(PZIPVB(&command, block.data(), &windows), 0);
    EXPECT_EQ(pztest::CheckWithPython(dir / "out.zip"), "");

    // Major: one report per item, each a new text.
    std::vector<Message> expectedMajor = {
        kGet, Set("Item 1 of 2"), Percent(0), Percent(50), kPaint,
        kGet, Set("Item 2 of 2"), Percent(0), Percent(100), kPaint,
    };
    EXPECT_EQ(major.received, expectedMajor);

    // Minor: each entry's stored name once, then only rising percentages
    // ending at 100, every report closed by a repaint.
    std::vector<std::string> names;
    std::vector<int> lastPercent;
    const std::vector<Message> &got = minor.received;
    size_t at = 0;
    while (at < got.size()) {
        ASSERT_EQ(got[at], kGet) << at;
        ++at;
        if (at < got.size() && got[at].message == PZ_SC_SETTEXT) {
            names.push_back(got[at].text);
            lastPercent.push_back(0);
            ASSERT_LT(at + 1, got.size());
            EXPECT_EQ(got[at + 1], Percent(0));
            at += 2;
        }
        ASSERT_FALSE(names.empty());
        ASSERT_LT(at + 1, got.size());
        ASSERT_EQ(got[at].message, PZ_SC_SETPERCENT);
        EXPECT_GT(got[at].wParam, lastPercent.back());
        lastPercent.back() = got[at].wParam;
        EXPECT_EQ(got[at + 1], kPaint);
        at += 2;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(lastPercent, (std::vector<int>{100, 100}));
    EXPECT_TRUE(other.received.empty());
}
