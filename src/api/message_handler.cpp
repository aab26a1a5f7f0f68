// The host's choice of where the library's messages go.
#include "platform/message_box.h"
#include "pzip.h"

extern "C" PZIP_API void PZIPSetMessageHandler(PzMessageHandler handler, void *context) {
    InstallMessageHandler(handler, context);
}
