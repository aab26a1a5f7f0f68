// The response text of every code the library returns, for the one line with
// which pzip ends a run that did not succeed.
#ifndef PZIP_CLI_RESPONSES_H
#define PZIP_CLI_RESPONSES_H

#include <cstdint>

// The library's text for codes 0 to 18 (empty for 0 and 1), "unknown
// response" for any other value.
const char *ResponseTextOf(int code);

#endif
