// Files the run reaches and does not store. Each gets one warning that names
// it and says why; one that could not be read makes the run end with 18.
// Names left out by rule (hidden ones, what is in a folder named without
// -r) are counted and told once for the run.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "select/select.h"

LeftOutReason DescribeUnreadable(int error, const char *path) {
    switch (error) {
    case ELOOP: return LEFT_OUT_LOOP;
    case ENAMETOOLONG: return LEFT_OUT_TOO_LONG;
    case ENOENT:
    case ENOTDIR: {
        struct stat status;
        if (lstat(path, &status) == 0 && S_ISLNK(status.st_mode)) return LEFT_OUT_DANGLING;
        return LEFT_OUT_UNREADABLE;
    }
    default: return LEFT_OUT_UNREADABLE;
    }
}

void LeaveOut(LeftOutReason reason, const char *name) {
    static const char *const texts[] = {
        "left out, cannot be read: ", "left out, not a regular file or folder: ",
        "left out, dangling link: ",  "left out, link loop: ",
        "left out, name too long: ",
    };
    Warn(texts[reason], name);
    // A kind of file that is never stored is a choice, not a failure.
    if (reason != LEFT_OUT_NOT_FILE) runState.unreadLeftOut = 1;
}

void NoteLeftOut(LeftOutNote *note, const char *folder, const char *separator, const char *name) {
    if (note->count++ >= LEFT_OUT_NAMES_SHOWN) return;
    size_t used = std::strlen(note->names);
    std::snprintf(note->names + used, sizeof note->names - used, "%s%s%s%s", used ? ", " : "", folder, separator,
                  name);
}

namespace {

// "<count> <what>: <names>", with "..." when more were noted than shown.
void WarnAboutNote(const LeftOutNote &note, const char *one, const char *many) {
    if (note.count == 0) return;
    char text[700];
    if (note.count == 1)
        std::snprintf(text, sizeof text, "%s: %s", one, note.names);
    else
        std::snprintf(text, sizeof text, "%u %s: %s%s", static_cast<unsigned>(note.count), many, note.names,
                      note.count > LEFT_OUT_NAMES_SHOWN ? ", ..." : "");
    Warn(text, "");
}

}  // namespace

void WarnAboutNotedNames() {
    WarnAboutNote(runState.hiddenLeftOut, "hidden name left out (-S takes hidden names)",
                  "hidden names left out (-S takes hidden names)");
    if (runState.storeDirectories == 1)
        WarnAboutNote(runState.foldersAlone, "only the folder's own entry is stored (-r takes what is in it)",
                      "folders stored as their own entries only (-r takes what is in them)");
    else
        WarnAboutNote(runState.foldersAlone, "nothing of the folder is stored without -r (-r takes what is in it)",
                      "folders give nothing without -r (-r takes what is in them)");
}
