// Message boxes become calls of the installed handler (one per box) or, with
// none, one line on standard error. A host may install a handler from any
// thread while a run shows messages: the pair is read and set under a lock,
// and the handler is called outside it.
#include "platform/message_box.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {
std::mutex handlerLock;
PzMessageHandler installedHandler = nullptr;
void *installedContext = nullptr;
}  // namespace

void InstallMessageHandler(PzMessageHandler handler, void *context) {
    std::lock_guard<std::mutex> hold(handlerLock);
    installedHandler = handler;
    installedContext = handler ? context : nullptr;
}

void ShowMessageBox(const char *caption, const char *text) {
    PzMessageHandler handler;
    void *context;
    {
        std::lock_guard<std::mutex> hold(handlerLock);
        handler = installedHandler;
        context = installedContext;
    }
    if (handler) {
        handler(caption, text, context);
        return;
    }
    // One line: the texts may end in a line feed of their own.
    size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
    (void)caption;
    std::fprintf(stderr, "%.*s\n", static_cast<int>(length), text);
}
