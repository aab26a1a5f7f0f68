// The message box of this platform: a call of the host's message handler, or
// one line on standard error when no handler is installed.
#ifndef PZIP_PLATFORM_MESSAGE_BOX_H
#define PZIP_PLATFORM_MESSAGE_BOX_H

#include "pzip.h"

void ShowMessageBox(const char *caption, const char *text);
void InstallMessageHandler(PzMessageHandler handler, void *context);

#endif
