// Message boxes become calls of the installed handler (one per box) or, with
// none, one line on standard error.
#include "platform/message_box.h"

#include <cstdio>
#include <cstring>

namespace {
PzMessageHandler installedHandler = nullptr;
void *installedContext = nullptr;
}  // namespace

void InstallMessageHandler(PzMessageHandler handler, void *context) {
    installedHandler = handler;
    installedContext = handler ? context : nullptr;
}

void ShowMessageBox(const char *caption, const char *text) {
    if (installedHandler) {
        installedHandler(caption, text, installedContext);
        return;
    }
    // One line: the texts may end in a line feed of their own.
    size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    (void)caption;
    std::fprintf(stderr, "%.*s\n", static_cast<int>(length), text);
}
