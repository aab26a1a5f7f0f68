// Windows for hosts that show progress in status controls: a table of
// windows, each with a class name and a procedure, named by 16-bit handles.
// A handle that names no window makes every routine fail quietly, as window
// calls do on a desktop that no longer has the window.
#ifndef PZIP_PLATFORM_WINDOWS_H
#define PZIP_PLATFORM_WINDOWS_H

#include <cstdint>

#include "pzip.h"

// Copies the window's class name into buffer (at most size - 1 bytes and a
// zero byte) and returns the number of bytes copied without the zero, or 0
// when the handle names no window or there is no room.
int16_t GetWindowClassName(uint16_t window, char *buffer, int16_t size);

// Calls the window's procedure with the message and returns its result; 0
// when the handle names no window.
intptr_t SendWindowMessage(uint16_t window, uint16_t message, uint16_t wParam, intptr_t lParam);

// Asks the window to repaint at once: PZ_WM_PAINT to its procedure. Returns
// false when the handle names no window.
bool UpdateWindowNow(uint16_t window);

// Turns text into upper case in place, the letters of the Windows ANSI code
// page included, and returns it.
char *UpperText(char *text);

// True when part occurs anywhere in text.
bool ContainsText(const char *text, const char *part);

#endif
