// What a host can ask the library about itself without a run: its version,
// the text of a response code and the name of the archive file a run writes.
// None of them touches the run state, so any thread may ask at any time.
#include "driver/driver.h"
#include "pzip.h"

extern "C" PZIP_API const char *PZIPVersion(void) { return PZIP_VERSION_STRING; }

extern "C" PZIP_API const char *PZIPResponseText(int16_t code) {
    return IsResponseCode(code) ? ResponseText(code) : nullptr;
}

extern "C" PZIP_API size_t PZIPArchiveName(const char *name, char *buffer, size_t bufferSize) {
    if (bufferSize > 0 && !buffer) bufferSize = 0;
    if (!name) {
        if (bufferSize > 0) buffer[0] = '\0';
        return 0;
    }
    return FormArchiveName(name, buffer, bufferSize);
}
