// The archive driver: the engine's main routine and the texts of the codes.
#ifndef PZIP_ENGINE_ENGINE_H
#define PZIP_ENGINE_ENGINE_H

#include <cstdint>

// One whole run over an option vector whose word 0 is never read. The words
// are only read, and only until it returns.
int16_t RunZipEngine(int wordCount, char **words);

// The message FailRun shows for a code, and the response text of the log.
const char *ErrorMessage(int16_t code);
const char *ResponseText(int16_t code);

#endif
