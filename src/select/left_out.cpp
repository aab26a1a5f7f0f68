// Files the run reaches and does not store. Each gets one warning that names
// it and says why; one that could not be read makes the run end with 18.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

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
