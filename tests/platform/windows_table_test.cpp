// The window table: class-name lookup, messages reaching the procedure with
// its result coming back, repaints, and handles that name no window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/windows.h"
#include "pzip.h"

namespace {

// Checks window creation, message delivery and handle lifetime in the window table. Each window is
// created with a procedure and a context pointer, and the table hands that pointer back with every
// message. RecordingProc uses it to log calls into a Recorder and return a chosen answer, while
// SelfDestroyingProc removes its own window in the middle of a message. The tests destroy the
// windows they create, because live windows take up slots that later tests need.
struct Received {
    uint16_t window;
    uint16_t message;
    uint16_t wParam;
    intptr_t lParam;
};

// Passed as the window's context, so it has to outlive the window. A call is logged before the
// answer is returned, and an empty log therefore means that the procedure did not run.
struct Recorder {
    std::vector<Received> calls;
    intptr_t answer = 0;
};

// The cast is unchecked: a window using this procedure must be created with a Recorder as its
// context.
intptr_t RecordingProc(uint16_t window, uint16_t message, uint16_t wParam, intptr_t lParam,
                       void *context) {
    Recorder *recorder = static_cast<Recorder *>(context);
    recorder->calls.push_back({window, message, wParam, lParam});
    return recorder->answer;
}

// Destroys the window first and touches the context afterwards, so the sender must still deliver
// the 7 although the table entry is already gone.
intptr_t SelfDestroyingProc(uint16_t window, uint16_t, uint16_t, intptr_t, void *context) {
    PZIPDestroyWindow(window);
    ++*static_cast<int *>(context);
    return 7;
}

}  // namespace

TEST(WindowTable, ClassNameIsFoundByHandleAndCutToTheBuffer) {
    Recorder recorder;
    uint16_t window = PZIPCreateWindow("QRV_VBSTATCONTROL", RecordingProc, &recorder);
    ASSERT_NE(window, 0);

    char buffer[64];
    // The result is the length without the terminator: 4 for "QRV_" and 13 for "VBSTATCONTROL".
    EXPECT_EQ(GetWindowClassName(window, buffer, sizeof buffer), 17);
    EXPECT_STREQ(buffer, "QRV_VBSTATCONTROL");

    char small[5];
    // The filler makes a missing terminator visible. Five bytes hold four characters and the zero,
    // so the call returns 4.
    std::memset(small, 'z', sizeof small);
    EXPECT_EQ(GetWindowClassName(window, small, sizeof small), 4);
    EXPECT_STREQ(small, "QRV_");
    EXPECT_EQ(GetWindowClassName(window, small, 0), 0);

    EXPECT_TRUE(recorder.calls.empty()) << "the lookup is no message";
    PZIPDestroyWindow(window);
}

TEST(WindowTable, SendReturnsTheProcedureResultAndUpdatePaints) {
    Recorder first, second;
    uint16_t one = PZIPCreateWindow("One", RecordingProc, &first);
    uint16_t two = PZIPCreateWindow("Two", RecordingProc, &second);
    ASSERT_NE(one, 0);
    ASSERT_NE(two, 0);
    ASSERT_NE(one, two);
    // A negative answer shows that the sign survives the way back through SendWindowMessage.
    first.answer = -12345;

    char text[] = "hello";
    EXPECT_EQ(SendWindowMessage(one, PZ_SC_SETTEXT, 3, reinterpret_cast<intptr_t>(text)), -12345);
    EXPECT_TRUE(UpdateWindowNow(one));

    // The send and the repaint each made one call, in that order. Both have run by the time their
    // functions return, since the log is read straight afterwards.
    ASSERT_EQ(first.calls.size(), 2u);
    EXPECT_EQ(first.calls[0].window, one);
    EXPECT_EQ(first.calls[0].message, PZ_SC_SETTEXT);
    EXPECT_EQ(first.calls[0].wParam, 3);
    EXPECT_EQ(first.calls[0].lParam, reinterpret_cast<intptr_t>(text));
    EXPECT_EQ(first.calls[1].message, PZ_WM_PAINT);
    EXPECT_TRUE(second.calls.empty());

    PZIPDestroyWindow(one);
    PZIPDestroyWindow(two);
}

TEST(WindowTable, HandleOfNoWindowFailsQuietly) {
    Recorder recorder;
    uint16_t window = PZIPCreateWindow("Gone", RecordingProc, &recorder);
    ASSERT_NE(window, 0);
    PZIPDestroyWindow(window);
    // A fresh window may take the freed slot; the old handle still names nothing.
    Recorder later;
    uint16_t next = PZIPCreateWindow("Later", RecordingProc, &later);
    ASSERT_NE(next, 0);
    EXPECT_NE(next, window);

    // The stale handle is tried along with zero and two arbitrary values. The constants must
    // differ from the handle held in next, or the loop would destroy that live window.
    for (uint16_t handle : {window, uint16_t(0), uint16_t(0xFFFF), uint16_t(0x1234)}) {
        SCOPED_TRACE(handle);
        char buffer[64] = "untouched";
        EXPECT_EQ(GetWindowClassName(handle, buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, "untouched");
        EXPECT_EQ(SendWindowMessage(handle, PZ_SC_SETPERCENT, 50, 0), 0);
        EXPECT_FALSE(UpdateWindowNow(handle));
        PZIPDestroyWindow(handle);
    }
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_TRUE(later.calls.empty());
    char buffer[64];
    EXPECT_EQ(GetWindowClassName(next, buffer, sizeof buffer), 5) << "destroying stale handles left it";
    PZIPDestroyWindow(next);
}

TEST(WindowTable, RefusesWhatCannotBeAWindow) {
    Recorder recorder;
    EXPECT_EQ(PZIPCreateWindow(nullptr, RecordingProc, &recorder), 0);
    EXPECT_EQ(PZIPCreateWindow("", RecordingProc, &recorder), 0);
    EXPECT_EQ(PZIPCreateWindow("NoProc", nullptr, &recorder), 0);
    // A class name of 300 characters is refused outright, not shortened to fit.
    EXPECT_EQ(PZIPCreateWindow(std::string(300, 'C').c_str(), RecordingProc, &recorder), 0);

    // A full table gives 0 rather than a handle of a live window.
    std::vector<uint16_t> made;
    for (;;) {
        uint16_t window = PZIPCreateWindow("Many", RecordingProc, &recorder);
        if (window == 0) break;
        made.push_back(window);
        // A 16-bit handle has 65536 values, so 70000 windows could not all have different ones.
        // The bound ends a loop that would otherwise run forever if the table never filled up.
        ASSERT_LT(made.size(), 70000u);
    }
    EXPECT_GE(made.size(), 16u);
    // Sorting brings equal handles next to each other, so finding no equal neighbours means that
    // all live handles differ.
    std::vector<uint16_t> sorted = made;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    // Emptying the table lets the next creation succeed and leaves room for the tests that follow.
    for (uint16_t window : made) PZIPDestroyWindow(window);
    uint16_t again = PZIPCreateWindow("Again", RecordingProc, &recorder);
    EXPECT_NE(again, 0);
    PZIPDestroyWindow(again);
}

TEST(WindowTable, ProcedureMayDestroyItsOwnWindow) {
    int calls = 0;
    uint16_t window = PZIPCreateWindow("Brief", SelfDestroyingProc, &calls);
    ASSERT_NE(window, 0);
    EXPECT_EQ(SendWindowMessage(window, PZ_SC_SETPERCENT, 1, 0), 7);
    // The first send removed the window, so this one gets the 0 of an unknown handle and the
    // procedure is not run again. That is why the call count stays at 1.
    EXPECT_EQ(SendWindowMessage(window, PZ_SC_SETPERCENT, 2, 0), 0);
    EXPECT_FALSE(UpdateWindowNow(window));
    EXPECT_EQ(calls, 1);
}

TEST(UpperText, UpperCasesInPlaceAndFindsParts) {
    // The last row holds single-byte accented letters. 0xE9 becomes 0xC9, 0x20 lower, but 0xFF
    // becomes 0x9F and not 0xDF, so subtracting 0x20 is not enough for every letter.
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"MyQrv_VbStatControl2", "MYQRV_VBSTATCONTROL2"},
        {"already UPPER 123_!", "ALREADY UPPER 123_!"},
        {"", ""},
        {"\xE9t\xE9 \xF7 \xFF", "\xC9T\xC9 \xF7 \x9F"},   // é, ÷ stays, ÿ
    };
    for (const Case &c : cases) {
        std::string text = c.in;
        EXPECT_EQ(UpperText(text.data()), text.data());
        EXPECT_EQ(text, c.out) << c.in;
    }
    // The text to search comes first and the part second. The comparison is case-sensitive, so
    // mixed-case text has to go through UpperText before the search.
    EXPECT_TRUE(ContainsText("MYQRV_VBSTATCONTROL2", "QRV_VBSTATCONTROL"));
    EXPECT_TRUE(ContainsText("QRV_VBSTATCONTROL", "QRV_VBSTATCONTROL"));
    EXPECT_FALSE(ContainsText("QRV_VBSTATCONTRO", "QRV_VBSTATCONTROL"));
    EXPECT_FALSE(ContainsText("qrv_vbstatcontrol", "QRV_VBSTATCONTROL"));
}
