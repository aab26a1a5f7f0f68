// The archive driver: the engine's main routine, the texts of the codes and
// the rule that names the archive file.
#ifndef PZIP_ENGINE_ENGINE_H
#define PZIP_ENGINE_ENGINE_H

#include <cstddef>
#include <cstdint>

// One whole run over an option vector whose word 0 is never read. The words
// are only read, and only until it returns.
int16_t RunZipEngine(int wordCount, char **words);

// The message FailRun shows for a code, and the response text of the log.
const char *ErrorMessage(int16_t code);
const char *ResponseText(int16_t code);
// True for 0..18, the codes that have texts of their own.
bool IsResponseCode(int16_t code);

// The archive file named by word: every "\" made "/", ".zip" added when the
// part after the last separator has no dot. Writes as much as fits into
// buffer (zero-ended; nothing when size is 0) and returns the whole name's
// length, as snprintf does.
size_t FormArchiveName(const char *word, char *buffer, size_t size);

#endif
