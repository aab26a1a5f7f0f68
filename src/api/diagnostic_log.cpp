// The diagnostic log PELKORN.LOG: the incoming record, the run's first error
// and the response code of every call made with logFlag set. Each operation
// opens, appends and closes, so the file is complete after every one; a file
// that cannot be opened is skipped without a word.
#include <cstdio>
#include <cstring>

#include "api/api.h"
#include "driver/driver.h"
#include "platform/file_ops.h"
#include "platform/log_directory.h"
#include "run_state.h"

namespace {

constexpr size_t lineRoom = 256;

// Appends the texts in order; a null entry ends the list.
void AppendToLog(const char *const *texts) {
    char path[4096];
    if (!GetLogDirectory(path, sizeof path - 16)) return;
    std::strcat(path, "/PELKORN.LOG");
    Stream *log = OpenStream(path, "ab");
    if (!log) return;
    for (const char *const *text = texts; *text; ++text) WriteStream(*text, std::strlen(*text), log);
    CloseStream(log);
}

enum FieldKind { NUMBER, REFERENCE };

struct LoggedField {
    const char *label;
    FieldKind kind;
    size_t offset;
};

#define NUMBER_FIELD(name) {#name, NUMBER, offsetof(ZipCommand, name)}
#define REFERENCE_FIELD(name) {#name, REFERENCE, offsetof(ZipCommand, name)}

// Every field but recordSize and logFlag, in the record's order.
const LoggedField loggedFields[] = {
    NUMBER_FIELD(Function),
    REFERENCE_FIELD(lpszZIPFile),
    REFERENCE_FIELD(lpszItemList),
    REFERENCE_FIELD(lpMajorStatus),
    REFERENCE_FIELD(lpMajorUserData),
    REFERENCE_FIELD(lpMinorStatus),
    REFERENCE_FIELD(lpMinorUserData),
    NUMBER_FIELD(dosifyFlag),
    NUMBER_FIELD(recurseFlag),
    NUMBER_FIELD(compFactor),
    NUMBER_FIELD(quietFlag),
    NUMBER_FIELD(pathForTempFlag),
    REFERENCE_FIELD(lpszTempPath),
    NUMBER_FIELD(fixFlag),
    NUMBER_FIELD(fixHarderFlag),
    NUMBER_FIELD(includeVolumeFlag),
    NUMBER_FIELD(deleteOriginalFlag),
    NUMBER_FIELD(growExistingFlag),
    NUMBER_FIELD(noDirectoryNamesFlag),
    NUMBER_FIELD(convertLFtoCRLFFlag),
    NUMBER_FIELD(addCommentFlag),
    REFERENCE_FIELD(lpszComment),
    NUMBER_FIELD(afterDateFlag),
    REFERENCE_FIELD(lpszDate),
    NUMBER_FIELD(oldAsLatestFlag),
    NUMBER_FIELD(includeOnlyFollowingFlag),
    REFERENCE_FIELD(lpszIncludeFollowing),
    NUMBER_FIELD(excludeFollowingFlag),
    REFERENCE_FIELD(lpExludeFollowing),
    NUMBER_FIELD(noDirectoryEntriesFlag),
    NUMBER_FIELD(includeSysHiddenFlag),
    NUMBER_FIELD(dontCompressTheseSuffixesFlag),
    REFERENCE_FIELD(lpszStoreSuffixes),
    NUMBER_FIELD(encryptFlag),
    REFERENCE_FIELD(lpszEncryptCode),
};

constexpr size_t fieldCount = sizeof loggedFields / sizeof loggedFields[0];

}  // namespace

void LogCommand(const ZipCommand *command) {
    if (!runState.logFlag) return;
    // References are written whole: pointers here are 64 bits wide.
    char lines[fieldCount][lineRoom];
    const char *texts[fieldCount + 4];
    size_t at = 0;
    texts[at++] = "\r\n";
    texts[at++] = "--- ZIP Command, Incoming Values ---\r\n";
    const unsigned char *record = reinterpret_cast<const unsigned char *>(command);
    for (size_t k = 0; k < fieldCount; ++k) {
        const LoggedField &field = loggedFields[k];
        if (field.kind == NUMBER) {
            int16_t value;
            std::memcpy(&value, record + field.offset, sizeof value);
            std::snprintf(lines[k], lineRoom, "%s: %d \r\n", field.label, value);
        } else {
            uintptr_t value;
            std::memcpy(&value, record + field.offset, sizeof value);
            std::snprintf(lines[k], lineRoom, "%s: %#08lx \r\n", field.label,
                          static_cast<unsigned long>(value));
        }
        texts[at++] = lines[k];
    }
    texts[at++] = "\r\n";
    texts[at] = nullptr;
    AppendToLog(texts);
}

void LogErrorLine(const char *text) {
    if (!runState.logFlag) return;
    const char *texts[] = {"\r\n", text, "\r\n", nullptr};
    AppendToLog(texts);
}

void LogResponse(int16_t code) {
    if (!runState.logFlag) return;
    char line[lineRoom];
    std::snprintf(line, sizeof line, "ZIP response: %d %s \r\n", code, ResponseText(code));
    const char *texts[] = {line, nullptr};
    AppendToLog(texts);
}
