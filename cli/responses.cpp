// The response texts, kept here so that the command needs nothing from the
// library beyond its public header.
#include "responses.h"

namespace {
const char *const responseTexts[19] = {
    "",
    "",
    "Unexpected end of zip file",
    "Zip file structure invalid",
    "Out of memory",
    "Internal logic error",
    "Entry too big to split",
    "Invalid comment format",
    "Zip file invalid or insufficient memory",
    "Interrupted",
    "Temporary file failure",
    "Input file read failure",
    "Nothing to do!",
    "Missing or empty zip file",
    "Output file write failure, possible disk full",
    "Could not create output file",
    "Invalid command arguments",
    "Could not complete operation",
    "File not found or no read permission",
};
}  // namespace

const char *ResponseTextOf(int code) {
    if (code < 0 || code > 18) return "unknown response";
    return responseTexts[code];
}
