// The status callbacks of PZIPVB: each drives one status control, a window
// whose class name contains "QRV_VBSTATCONTROL" in upper case, with three
// messages (read its text, set a new text, set the bar's percentage) and a
// repaint. A handle of any other window, or of none, is left alone.
#include <cstring>

#include "api/vb.h"
#include "platform/windows.h"

namespace {

constexpr int kControlTextSize = 64;   // the buffer the control's text is read into

void DriveStatusControl(uint16_t window, const char *text, int32_t percent) {
    char buffer[kControlTextSize];
    if (GetWindowClassName(window, buffer, kControlTextSize) == 0) return;
    if (!ContainsText(UpperText(buffer), "QRV_VBSTATCONTROL")) return;

    // A control that answers nothing, or fills the whole buffer, still
    // leaves a terminated text to compare.
    buffer[0] = '\0';
    SendWindowMessage(window, PZ_SC_GETTEXT, 0, reinterpret_cast<intptr_t>(buffer));
    buffer[kControlTextSize - 1] = '\0';

    if (std::strcmp(buffer, text) != 0) {
        SendWindowMessage(window, PZ_SC_SETTEXT, 0, reinterpret_cast<intptr_t>(text));
        SendWindowMessage(window, PZ_SC_SETPERCENT, 0, 0);   // the bar restarts for a new text
    }
    SendWindowMessage(window, PZ_SC_SETPERCENT, static_cast<uint16_t>(percent), 0);
    UpdateWindowNow(window);
}

}  // namespace

void VbMinorStatus(const char *text, int32_t percent, void *userData) {
    const VbStatusWindows *windows = static_cast<const VbStatusWindows *>(userData);
    if (!windows || !text) return;
    DriveStatusControl(windows->minorWindow, text, percent);
}

void VbMajorStatus(const char *text, int32_t percent, void *userData) {
    const VbStatusWindows *windows = static_cast<const VbStatusWindows *>(userData);
    if (!windows || !text) return;
    DriveStatusControl(windows->majorWindow, text, percent);
}
