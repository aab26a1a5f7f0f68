// Turning the name words of a run into selections: the listing of a
// directory matched against the word's last part (ExpandName), and the walk
// of a path and, with recursion, everything below it (ScanPath).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dir_listing.h"
#include "platform/memory.h"
#include "select/select.h"
#include "select/select_internal.h"

char *JoinText(const char *first, const char *second, const char *third) {
    size_t a = std::strlen(first), b = std::strlen(second), c = std::strlen(third);
    char *joined = static_cast<char *>(AllocMemory(a + b + c + 1));
    if (!joined) return nullptr;
    std::memcpy(joined, first, a);
    std::memcpy(joined + a, second, b);
    std::memcpy(joined + a + b, third, c + 1);
    return joined;
}

// A file of the current folder is named as it is listed, except one named
// "-": that name alone is the standard input, so the file is "./-".
const char *CurrentFolderPrefix(const char *name) { return std::strcmp(name, "-") == 0 ? "./" : ""; }

bool EndsWith(const char *text, char c) {
    size_t length = std::strlen(text);
    return length > 0 && text[length - 1] == c;
}

bool KeepsLinks() { return runState.settings.keepLinks == 1 && runState.dosNames == 0; }

uint32_t ScanListOptions() {
    uint32_t hidden = runState.includeSystemHidden == 1 ? LIST_HIDDEN : LIST_MARK_HIDDEN;
    return hidden | (KeepsLinks() ? static_cast<uint32_t>(LIST_OWN_STATUS) : 0u);
}

// The directories being scanned (runState.activeScans), innermost first,
// each frame on the stack of its ScanPath. A directory met again below
// itself (through a symbolic link, or a bind mount) is not entered a second
// time, so every scan ends.
struct ScanFrame {
    dev_t device;
    ino_t inode;
    const ScanFrame *outer;
};

namespace {

// The rest of the scan's state is in the run record too: pendingAhead, the
// listing asked for ahead for the directory the scan enters next, taken by
// the ScanChildren of that directory; scanRoot, the path of the outermost
// directory being scanned (the tree a word names); and, while moving,
// linkedFolders, how many followed links to folders the scan is inside.
// What it finds there belongs to the folder a link leads to, and a move
// removes the link, never that folder's files.

bool IsLinkPath(const char *path) {
    char bare[PATH_MAX];
    size_t length = std::strlen(path);
    while (length > 1 && path[length - 1] == '/') --length;
    if (length >= sizeof bare) return false;
    std::memcpy(bare, path, length);
    bare[length] = 0;
    struct stat status;
    return lstat(bare, &status) == 0 && S_ISLNK(status.st_mode);
}

// AddFoundFile, told whether the scan is inside a followed link's folder.
int16_t TakeFound(const char *path, const FileIdentity *status) {
    return AddFoundFile(path, status, runState.linkedFolders > 0);
}

// A followed link whose target is not below root (an absolute target
// elsewhere, or one that climbs out with ".."; what the link resolves to,
// through every link on the way, counts) is followed with a warning that
// names it and where it leads: it brings in files from outside the tree.
void WarnIfLinkLeadsOut(const char *link, const char *root) {
    char resolvedRoot[PATH_MAX], resolvedLink[PATH_MAX];
    if (!realpath(root, resolvedRoot) || !realpath(link, resolvedLink)) return;
    size_t length = std::strlen(resolvedRoot);
    if (length == 1) return;  // every path lies below "/"
    if (std::strncmp(resolvedLink, resolvedRoot, length) == 0 &&
        (resolvedLink[length] == '/' || resolvedLink[length] == 0))
        return;
    char target[PATH_MAX];
    ssize_t got = readlink(link, target, sizeof target - 1);
    target[got < 0 ? 0 : got] = 0;
    char text[2 * PATH_MAX + 8];
    std::snprintf(text, sizeof text, "%s -> %s", link, target);
    Warn("followed a link that leads out of the tree: ", text);
}

// A listed name the rules leave out of a scan or a pattern: hidden without
// -S (noted for the run's one warning, named folder, separator, name).
bool PassesByHidden(const ListedEntry &entry, const char *folder, const char *separator) {
    if (!entry.hidden) return false;
    if (runState.action != ACTION_DELETE) NoteLeftOut(&runState.hiddenLeftOut, folder, separator, entry.name);
    return true;
}

bool IsBeingScanned(const FileIdentity &status) {
    for (const ScanFrame *f = runState.activeScans; f; f = f->outer)
        if (f->device == status.device && f->inode == status.inode) return true;
    return false;
}

void TurnBackslashes(char *text) {
    for (; *text; ++text)
        if (*text == '\\') *text = '/';
}

// A path not on disk: it selects the old entries it matches as a pattern,
// in any directory.
int16_t SelectMatchingEntries(char *path) {
    bool plain = runState.plainNameWord != 0;
    char *pattern = plain ? MakeStoredNameOfFile(path, nullptr) : MakeStoredName(path, nullptr);
    if (!pattern) return ERR_MEMORY;
    bool matched = false;
    for (ZipEntry *e = runState.entryList; e; e = e->next) {
        if ((plain ? MatchPlainName(pattern, e->storedName) : MatchNameWord(pattern, e->storedName)) != 1) continue;
        e->selected = runState.patternCount == 0 ? 1 : IsWanted(e->storedName);
        matched = true;
    }
    if (*pattern) FreeMemory(pattern);
    return matched ? 0 : -1;
}

// A path the system takes whole and whose status the listing took: what
// the scan need not ask about again.
bool IsKnown(const ListedEntry &listed, const char *path) { return listed.examined && std::strlen(path) < PATH_MAX; }

// The listed children of a directory, each scanned in listing order.
int16_t ScanChildren(const char *path, const char *prefix, const FileIdentity &status) {
    AheadRequest *ahead = runState.pendingAhead;
    runState.pendingAhead = nullptr;
    DirListing listing;
    int16_t listed = 0;
    // The children's listings, asked for ahead: by the helper that listed
    // this directory, or here.
    AheadRequest **requests = nullptr;
    if (!ahead || !TakeListedAhead(ahead, &listed, &listing, &requests))
        listed = ListDirectory(path, ScanListOptions(), &listing);
    // An unreadable directory adds nothing but its warning; one that could
    // not be listed for want of memory must not pass for an empty one.
    if (listed == ERR_MEMORY) return ERR_MEMORY;
    if (listed != 0) {
        LeaveOut(DescribeUnreadable(errno, path), prefix);
        return 0;
    }
    if (!requests && runState.recurse == 1) {
        StartListingAhead(runState.runThreads);
        if (runState.listingAhead) requests = ListChildrenAhead(path, listing, status);
    }
    int16_t result = 0;
    for (uint32_t i = 0; i < listing.count; ++i) {
        // A big tree takes a while: a cancel is heard between its files.
        if (CancelRequested()) {
            result = ERR_INTERRUPTED;
            break;
        }
        if (PassesByHidden(listing.entries[i], prefix, "")) continue;
        char *child = JoinText(*prefix ? prefix : CurrentFolderPrefix(listing.entries[i].name), listing.entries[i].name, "");
        if (!child) {
            result = ERR_MEMORY;
            break;
        }
        // The listing's status of the child stands for the scan's own. A
        // name it could not examine is asked about again, to learn why, and
        // so is a path too long for the system to take whole (the listing
        // examined the name within its directory).
        const ListedEntry &entry = listing.entries[i];
        if (entry.isLink && entry.examined && !KeepsLinks() && runState.action != ACTION_DELETE)
            WarnIfLinkLeadsOut(child, runState.scanRoot);
        int16_t r;
        if (IsKnown(entry, child)) {
            runState.pendingAhead = requests ? requests[i] : nullptr;
            if (requests) requests[i] = nullptr;
            r = ScanExaminedPath(child, entry.status);
            // Not entered after all (a loop, or no recursion below it).
            DropListedAhead(runState.pendingAhead);
            runState.pendingAhead = nullptr;
        } else {
            r = ScanPath(child);
        }
        if (r == -1) {
            Warn("name not matched: ", child);
        } else if (r != 0) {
            FailRun(r, child);
        }
        FreeMemory(child);
        // After a failure the lists are gone: nothing more may be added.
        if (runState.runError != 0) {
            result = runState.runError;
            break;
        }
    }
    DropChildrenAhead(requests, listing.count);
    ReleaseListing(&listing);
    return result;
}

int16_t ScanDirectory(char *path, const FileIdentity &status) {
    // The scanned tree never loops back into itself.
    if (IsBeingScanned(status)) {
        if (runState.action != ACTION_DELETE) LeaveOut(LEFT_OUT_LOOP, path);
        return 0;
    }
    bool current = std::strcmp(path, ".") == 0;
    char *prefix = current ? JoinText("", "", "") : JoinText(path, EndsWith(path, '/') ? "" : "/", "");
    if (!prefix) return ERR_MEMORY;
    int16_t result = 0;
    if (!current && runState.storeDirectories == 1) result = TakeFound(prefix, &status);
    // A folder named without -r is taken as its own entry alone: said once
    // for the run, since most who name a folder want what is in it.
    if (runState.recurse != 1 && !current && runState.action != ACTION_DELETE)
        NoteLeftOut(&runState.foldersAlone, prefix, "", "");
    if (result == 0 && runState.runError == 0 && runState.recurse == 1) {
        ScanFrame frame = {static_cast<dev_t>(status.device), static_cast<ino_t>(status.inode), runState.activeScans};
        bool outermost = runState.activeScans == nullptr;
        if (outermost) runState.scanRoot = path;
        bool linked = runState.moveFiles == 1 && IsLinkPath(path);
        if (linked) ++runState.linkedFolders;
        runState.activeScans = &frame;
        result = ScanChildren(path, prefix, status);
        runState.activeScans = frame.outer;
        if (linked) --runState.linkedFolders;
        if (outermost) runState.scanRoot = nullptr;
    }
    FreeMemory(prefix);
    return result;
}

// The volume label of the drive the word names (the current one without a
// drive prefix), taken as one more name once per run.
void TakeVolumeLabel(const char *word) {
    runState.volumeLabel = 2;
    char drive = word[0] != 0 && word[1] == ':' ? static_cast<char>(UpperTable[static_cast<uint8_t>(word[0])]) : 0;
    uint32_t time = 0;
    uint8_t attributes = 0;
    if (!FindVolumeLabel(drive, runState.labelText, sizeof runState.labelText, &time, &attributes)) {
        runState.labelName = nullptr;
        return;
    }
    runState.labelName = runState.labelText;
    runState.labelTime = time;
    runState.labelAttributes = attributes;
    AddFoundFile(runState.labelText);
}

// Splits the word w into the directory to list and the pattern for its
// entries, as a DOS name is read: 'sub/x*.c', 'C:x', 'C:/x', 'x'.
int16_t SplitWord(const char *w, char **directory, const char **pattern) {
    const char *slash = std::strrchr(w, '/');
    const char *colon = std::strrchr(w, ':');
    if (slash && (slash == w || slash[-1] != ':')) {
        *pattern = slash + 1;
        size_t length = static_cast<size_t>(slash - w);
        if (length == 0) {
            *directory = CopyText("/.");
        } else {
            *directory = static_cast<char *>(AllocMemory(length + 1));
            if (*directory) {
                std::memcpy(*directory, w, length);
                (*directory)[length] = 0;
            }
        }
    } else if (colon) {
        const char *rest = colon + 1;
        size_t length = static_cast<size_t>(rest - w);  // up to and with ":"
        bool movedSlash = *rest == '/';
        if (movedSlash) ++rest;
        *pattern = rest;
        *directory = static_cast<char *>(AllocMemory(length + 3));
        if (*directory) {
            std::memcpy(*directory, w, length);
            if (movedSlash) (*directory)[length++] = '/';
            (*directory)[length++] = '.';
            (*directory)[length] = 0;
        }
    } else {
        *pattern = w;
        *directory = CopyText(".");
    }
    return *directory ? 0 : ERR_MEMORY;
}

}  // namespace

int16_t ScanPath(char *path) {
    if (std::strcmp(path, "-") == 0) return AddFoundFile(path);
    // Deleting reads no file: a path only names entries.
    bool deleting = runState.action == ACTION_DELETE;
    struct stat status;
    // A link kept as a link is never followed, whatever it leads to (a
    // name with a trailing "/" is what the link leads to: the system
    // follows it).
    if (KeepsLinks() && lstat(path, &status) == 0 && S_ISLNK(status.st_mode)) {
        FileIdentity own;
        ReadFileIdentity(status, &own);
        return TakeFound(path, &own);
    }
    if (stat(path, &status) != 0) {
        int error = errno;
        struct stat linkStatus;
        // A link that leads nowhere is still a name on disk, of its own bytes.
        bool onDisk = lstat(path, &linkStatus) == 0;
        if (deleting) return onDisk ? TakeFound(path, nullptr) : SelectMatchingEntries(path);
        if ((error == ENOENT || error == ENOTDIR) && !onDisk) return SelectMatchingEntries(path);
        LeaveOut(DescribeUnreadable(error, path), path);
        return 0;
    }
    FileIdentity identity;
    ReadFileIdentity(status, &identity);
    return ScanExaminedPath(path, identity);
}

int16_t ScanExaminedPath(char *path, const FileIdentity &status) {
    if (S_ISDIR(status.mode)) return ScanDirectory(path, status);
    // Only a listing that keeps links gives a link's own status.
    if (S_ISLNK(status.mode)) return TakeFound(path, &status);
    // Opening a FIFO would wait for a writer, a device would give endless
    // or private data: only regular files are read.
    if (!S_ISREG(status.mode) && runState.action != ACTION_DELETE) {
        LeaveOut(LEFT_OUT_NOT_FILE, path);
        return 0;
    }
    return TakeFound(path, &status);
}

int16_t ScanListedName(const char *directory, const char *name, bool warnIfLinkLeadsOut) {
    bool current = std::strcmp(directory, ".") == 0;
    const char *separator = EndsWith(directory, '/') || EndsWith(directory, ':') ? "" : "/";
    char *path = current ? JoinText(CurrentFolderPrefix(name), name, "") : JoinText(directory, separator, name);
    // Short memory is reported as such, never as a name not matched that
    // would leave part of the selection out unnoticed.
    if (!path) return ERR_MEMORY;
    if (warnIfLinkLeadsOut) WarnIfLinkLeadsOut(path, directory);
    int16_t scanned = ScanPath(path);
    FreeMemory(path);
    if (scanned == 0) return 0;
    return scanned == ERR_MEMORY ? ERR_MEMORY : -1;
}

namespace {

// The directory could not be listed: a folder that is there has its files
// left out, not unmatched.
int16_t ListingFailed(const char *directory) {
    if (errno == ENOENT || errno == ENOTDIR) return -1;
    LeaveOut(DescribeUnreadable(errno, directory), directory);
    return 0;
}

}  // namespace

int16_t ExpandInListing(const char *directory, const char *pattern, bool wild) {
    // A hidden name given in full, without a wildcard, is taken: its owner
    // asked for it by name. A pattern passes hidden names by (without -S).
    DirListing listing;
    int16_t listed = ListDirectory(directory, ScanListOptions(), &listing);
    if (listed == ERR_MEMORY) return ERR_MEMORY;
    if (listed != 0) return ListingFailed(directory);
    bool current = std::strcmp(directory, ".") == 0;
    const char *separator = EndsWith(directory, '/') || EndsWith(directory, ':') ? "" : "/";
    int16_t result = -1;
    bool matched = false;
    for (uint32_t i = 0; i < listing.count; ++i) {
        const ListedEntry &entry = listing.entries[i];
        if (MatchNameWord(pattern, entry.name) != 1) continue;
        if (wild && PassesByHidden(entry, current ? "" : directory, current ? "" : separator)) continue;
        matched = true;
        int16_t scanned = ScanListedName(directory, entry.name, wild && entry.isLink && entry.examined && !KeepsLinks());
        if (scanned != 0) {
            result = scanned;
            matched = false;
            break;
        }
    }
    if (matched) result = 0;
    ReleaseListing(&listing);
    return result;
}

int16_t ExpandPlainName(const char *directory, const char *pattern) {
    // The names the listing never holds, and an empty one, are left to it.
    bool listable = pattern[0] != 0 && std::strcmp(pattern, ".") != 0 && std::strcmp(pattern, "..") != 0;
    int16_t found = listable ? FindListedName(directory, pattern) : static_cast<int16_t>(NAME_UNSURE);
    if (found == NAME_UNSURE) return ExpandInListing(directory, pattern, false);
    if (found == -1) return ListingFailed(directory);
    if (found == NAME_NOT_LISTED) return -1;
    return ScanListedName(directory, pattern, false);
}

int16_t ExpandName(char *word) {
    if (runState.volumeLabel == 1) {
        TakeVolumeLabel(word);
        if (std::strlen(word) == 2 && word[1] == ':') return 0;
    }
    // The lone dash is the standard input, never a name to look up.
    if (std::strcmp(word, "-") == 0) return ScanPath(word);

    char *w = CopyText(word);
    if (!w) return ERR_MEMORY;
    // A file on disk whose own name holds a backslash or a colon is that
    // file, not a DOS path.
    struct stat status;
    if (!FindWildcard(w) && std::strpbrk(w, "\\:") && lstat(w, &status) == 0) {
        int16_t taken = ScanPath(w);
        FreeMemory(w);
        return taken;
    }
    TurnBackslashes(w);
    // A folder named with a trailing "/" (as a shell completes it) is that
    // folder, or what the link of that name leads to. The root alone is not
    // taken so, and "./" and "../" are "." and "..", with their rules.
    if (!FindWildcard(w) && EndsWith(w, '/') && !IsRootName(w)) {
        size_t length = std::strlen(w);
        while (length > 1 && w[length - 2] == '/') w[--length] = 0;
        w[length - 1] = 0;
        const char *slash = std::strrchr(w, '/');
        const char *last = slash ? slash + 1 : w;
        if (std::strcmp(last, ".") != 0 && std::strcmp(last, "..") != 0) {
            w[length - 1] = '/';
            int16_t taken = ScanPath(w);
            FreeMemory(w);
            return taken;
        }
    }
    if (const char *wild = FindWildcard(w)) {
        if (std::strpbrk(wild, "/:")) {
            FreeMemory(w);
            return ERR_ARGUMENTS;  // wildcards only in the last part
        }
    }
    char *directory;
    const char *pattern;
    if (SplitWord(w, &directory, &pattern) != 0) {
        FreeMemory(w);
        return ERR_MEMORY;
    }

    int16_t result;
    if (runState.recurse == 1 && (std::strcmp(pattern, ".") == 0 || std::strcmp(pattern, "..") == 0)) {
        if (runState.moveFiles == 1 && std::strcmp(pattern, "..") == 0) {
            FailRun(ERR_ARGUMENTS, "cannot remove parent directory");
            result = ERR_ARGUMENTS;
        } else {
            result = ScanPath(directory);
        }
        FreeMemory(directory);
        FreeMemory(w);
        return result;
    }

    size_t length = std::strlen(directory);
    if (length > 1 && directory[length - 1] == '.' && (directory[length - 2] == ':' || directory[length - 2] == '/'))
        directory[length - 1] = 0;

    result = FindWildcard(pattern) ? ExpandInListing(directory, pattern, true) : ExpandPlainName(directory, pattern);
    FreeMemory(directory);
    FreeMemory(w);
    return result;
}
