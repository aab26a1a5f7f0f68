// The two texts of every response code: the message a failure shows, and the
// response text of the log line (they differ only for 14). The library's one
// copy of them: hosts and pzip ask PZIPResponseText.
#include "driver/driver.h"

namespace {

struct CodeTexts {
    const char *message;
    const char *response;
};

const CodeTexts codeTable[] = {
    {"", ""},                                                                      // 0
    {"", ""},                                                                      // 1
    {"Unexpected end of zip file", "Unexpected end of zip file"},                  // 2
    {"Zip file structure invalid", "Zip file structure invalid"},                  // 3
    {"Out of memory", "Out of memory"},                                            // 4
    {"Internal logic error", "Internal logic error"},                              // 5
    {"Entry too big to split", "Entry too big to split"},                          // 6
    {"Invalid comment format", "Invalid comment format"},                          // 7
    {"Zip file invalid or insufficient memory", "Zip file invalid or insufficient memory"},  // 8
    {"Interrupted", "Interrupted"},                                                // 9
    {"Temporary file failure", "Temporary file failure"},                          // 10
    {"Input file read failure", "Input file read failure"},                        // 11
    {"Nothing to do!", "Nothing to do!"},                                          // 12
    {"Missing or empty zip file", "Missing or empty zip file"},                    // 13
    {"Output file write failure", "Output file write failure, possible disk full"},  // 14
    {"Could not create output file", "Could not create output file"},              // 15
    {"Invalid command arguments", "Invalid command arguments"},                    // 16
    {"Could not complete operation", "Could not complete operation"},              // 17
    {"File not found or no read permission", "File not found or no read permission"},  // 18
};

constexpr int16_t codeCount = static_cast<int16_t>(sizeof codeTable / sizeof codeTable[0]);

}  // namespace

bool IsResponseCode(int16_t code) { return code >= 0 && code < codeCount; }

// A code outside the table has no texts of its own: both are empty, so a
// stray code still formats safely.
const char *ErrorMessage(int16_t code) {
    return IsResponseCode(code) ? codeTable[code].message : "";
}

const char *ResponseText(int16_t code) {
    return IsResponseCode(code) ? codeTable[code].response : "";
}
