// The response text of a code as the library words it, for the one line with
// which pzip ends a run that did not succeed.
#include "responses.h"

#include "pzip.h"

const char *ResponseTextOf(int code) {
    const char *text = nullptr;
    if (code >= INT16_MIN && code <= INT16_MAX) text = PZIPResponseText(static_cast<int16_t>(code));
    return text ? text : "unknown response";
}
