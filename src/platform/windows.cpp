// The table of windows behind PZIPCreateWindow: each slot holds a class name,
// a procedure and the host's context. A handle carries its slot in the low
// byte and the slot's generation in the high byte, so a handle kept after
// its window was destroyed names nothing instead of the slot's next window.
// The table is shared by every thread of the host: it is read and changed
// under one lock, and a procedure is called outside it.
#include "platform/windows.h"

#include <cstring>
#include <mutex>

namespace {

constexpr int kWindowSlots = 255;       // handles' low byte 1..255
constexpr int kClassNameSize = 256;     // longest class name, with its zero

struct WindowSlot {
    uint16_t handle;                    // 0: the slot is free
    uint8_t generation;
    PzWindowProc procedure;
    void *context;
    char className[kClassNameSize];
};

WindowSlot windowTable[kWindowSlots];
std::mutex tableLock;

WindowSlot *FindWindowSlot(uint16_t window) {
    int index = (window & 0xFF) - 1;
    if (index < 0 || index >= kWindowSlots) return nullptr;
    WindowSlot *slot = &windowTable[index];
    return slot->handle != 0 && slot->handle == window ? slot : nullptr;
}

}  // namespace

extern "C" PZIP_API uint16_t PZIPCreateWindow(const char *className, PzWindowProc procedure,
                                              void *context) {
    if (!className || !className[0] || !procedure) return 0;
    size_t length = std::strlen(className);
    if (length >= static_cast<size_t>(kClassNameSize)) return 0;
    std::lock_guard<std::mutex> hold(tableLock);
    for (int index = 0; index < kWindowSlots; ++index) {
        WindowSlot *slot = &windowTable[index];
        if (slot->handle != 0) continue;
        slot->generation = static_cast<uint8_t>(slot->generation + 1);
        slot->handle = static_cast<uint16_t>((slot->generation << 8) | (index + 1));
        slot->procedure = procedure;
        slot->context = context;
        std::memcpy(slot->className, className, length + 1);
        return slot->handle;
    }
    return 0;
}

extern "C" PZIP_API void PZIPDestroyWindow(uint16_t window) {
    std::lock_guard<std::mutex> hold(tableLock);
    WindowSlot *slot = FindWindowSlot(window);
    if (!slot) return;
    slot->handle = 0;
    slot->procedure = nullptr;
    slot->context = nullptr;
    slot->className[0] = '\0';
}

int16_t GetWindowClassName(uint16_t window, char *buffer, int16_t size) {
    std::lock_guard<std::mutex> hold(tableLock);
    WindowSlot *slot = FindWindowSlot(window);
    if (!slot || !buffer || size <= 0) return 0;
    size_t length = std::strlen(slot->className);
    if (length > static_cast<size_t>(size - 1)) length = static_cast<size_t>(size - 1);
    std::memcpy(buffer, slot->className, length);
    buffer[length] = '\0';
    return static_cast<int16_t>(length);
}

intptr_t SendWindowMessage(uint16_t window, uint16_t message, uint16_t wParam, intptr_t lParam) {
    PzWindowProc procedure;
    void *context;
    {
        std::lock_guard<std::mutex> hold(tableLock);
        WindowSlot *slot = FindWindowSlot(window);
        if (!slot) return 0;
        // Taken before the call: the procedure may destroy its own window.
        procedure = slot->procedure;
        context = slot->context;
    }
    return procedure(window, message, wParam, lParam, context);
}

bool UpdateWindowNow(uint16_t window) {
    {
        std::lock_guard<std::mutex> hold(tableLock);
        if (!FindWindowSlot(window)) return false;
    }
    SendWindowMessage(window, PZ_WM_PAINT, 0, 0);
    return true;
}

char *UpperText(char *text) {
    if (!text) return text;
    for (unsigned char *at = reinterpret_cast<unsigned char *>(text); *at; ++at) {
        unsigned char c = *at;
        if (c >= 'a' && c <= 'z') {
            *at = static_cast<unsigned char>(c - 0x20);
        } else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
            *at = static_cast<unsigned char>(c - 0x20);   // à..þ, not ÷
        } else if (c == 0x9A || c == 0x9C || c == 0x9E) {
            *at = static_cast<unsigned char>(c - 0x10);   // š œ ž
        } else if (c == 0xFF) {
            *at = 0x9F;                                    // ÿ
        }
    }
    return text;
}

bool ContainsText(const char *text, const char *part) {
    return text && part && std::strstr(text, part) != nullptr;
}
