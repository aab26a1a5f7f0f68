// Directories listed ahead of a recursive scan, on helper threads. Taking
// each name's status is most of a scan's time, and the scan waits for the
// system at every name; the helpers walk the tree ahead of it meanwhile.
// Each listing a helper makes asks for its subdirectories in turn, and the
// newest requests are served first, the first subdirectory first: the
// order in which the scan goes down the tree. The scan takes every listing
// as ListDirectory would have given it (one not made yet when the scan
// gets there is made by the scan itself), so what it finds, says and keeps
// does not change.
#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/memory.h"
#include "platform/threads.h"
#include "select/select.h"
#include "select/select_internal.h"

namespace {

// Listings asked for and not yet taken, at most: memory stays bounded,
// however wide the tree.
constexpr int32_t MOST_ASKED = 1024;
constexpr int32_t MOST_HELPERS = 8;

enum RequestState : uint8_t { REQUEST_QUEUED, REQUEST_WORKING, REQUEST_DONE };

struct DirectoryId {
    uint64_t device;
    uint64_t inode;
};

}  // namespace

struct AheadRequest {
    // The queue: a stack of requests, linked both ways.
    AheadRequest *above;
    AheadRequest *below;
    char *path;
    uint32_t listOptions;  // what ListDirectory is asked for
    bool abandoned;        // dropped while a helper lists it: the helper releases it
    RequestState state;
    int16_t result;
    int error;             // errno as the listing left it
    DirListing listing;
    // Requests for the subdirectories among the listing's entries (one
    // place per entry, null where none), made by the helper that listed it.
    AheadRequest **children;
    // The directory and those it lies in: a subdirectory that is one of
    // them (a link back up) is not asked for.
    DirectoryId *line;
    uint32_t depth;
};

struct ListingAhead {
    std::mutex lock;
    std::condition_variable queued;   // a request was queued, or the helpers stop
    std::condition_variable listed;   // a request was listed
    AheadRequest *top;
    int32_t asked;
    int32_t idleHelpers;              // helpers waiting for a request
    const AheadRequest *awaited;      // the request the scan waits for, or null
    bool stopping;
    pthread_t threads[MOST_HELPERS];
    int32_t threadCount;
};

namespace {

// The path the scan gives a child of the directory path.
char *ChildPath(const char *path, const char *name) {
    if (std::strcmp(path, ".") == 0) return JoinText(CurrentFolderPrefix(name), name, "");
    return JoinText(path, EndsWith(path, '/') ? "" : "/", name);
}

void Push(ListingAhead *ahead, AheadRequest *request) {
    request->below = ahead->top;
    request->above = nullptr;
    if (ahead->top) ahead->top->above = request;
    ahead->top = request;
}

void Unqueue(ListingAhead *ahead, AheadRequest *request) {
    if (request->above)
        request->above->below = request->below;
    else
        ahead->top = request->below;
    if (request->below) request->below->above = request->above;
    request->above = request->below = nullptr;
}

void DropLocked(ListingAhead *ahead, AheadRequest *request, std::unique_lock<std::mutex> &hold);

// Releases a request no helper works on, with what it holds; under the lock,
// which is let go while memory is released.
void ReleaseLocked(ListingAhead *ahead, AheadRequest *request, std::unique_lock<std::mutex> &hold) {
    --ahead->asked;
    if (request->children) {
        for (uint32_t i = 0; i < request->listing.count; ++i)
            if (request->children[i]) DropLocked(ahead, request->children[i], hold);
    }
    hold.unlock();
    FreeMemory(request->children);
    ReleaseListing(&request->listing);
    FreeMemory(request->line);
    FreeMemory(request->path);
    FreeMemory(request);
    hold.lock();
}

void DropLocked(ListingAhead *ahead, AheadRequest *request, std::unique_lock<std::mutex> &hold) {
    if (request->state == REQUEST_WORKING) {
        request->abandoned = true;
        return;
    }
    if (request->state == REQUEST_QUEUED) Unqueue(ahead, request);
    ReleaseLocked(ahead, request, hold);
}

// A request for path (taken over) below the directories of parentLine;
// null when memory is short. Not yet queued.
AheadRequest *NewRequest(char *path, uint32_t listOptions, const DirectoryId &id,
                         const DirectoryId *parentLine, uint32_t parentDepth) {
    AheadRequest *request = static_cast<AheadRequest *>(AllocZeroed(sizeof(AheadRequest)));
    DirectoryId *line = static_cast<DirectoryId *>(AllocMemory((parentDepth + 1) * sizeof(DirectoryId)));
    if (!request || !line) {
        FreeMemory(request);
        FreeMemory(line);
        FreeMemory(path);
        return nullptr;
    }
    if (parentDepth) std::memcpy(line, parentLine, parentDepth * sizeof(DirectoryId));
    line[parentDepth] = id;
    request->line = line;
    request->depth = parentDepth + 1;
    request->path = path;
    request->listOptions = listOptions;
    request->state = REQUEST_QUEUED;
    return request;
}

bool OnLine(const DirectoryId *line, uint32_t depth, const FileIdentity &status) {
    for (uint32_t k = 0; k < depth; ++k)
        if (line[k].device == status.device && line[k].inode == status.inode) return true;
    return false;
}

// Requests for the subdirectories of a listing, queued so that the first
// is served first. line/depth: the listed directory's.
AheadRequest **AskForChildren(ListingAhead *ahead, const char *path, const DirListing &listing, uint32_t listOptions,
                              const DirectoryId *line, uint32_t depth, std::unique_lock<std::mutex> &hold) {
    uint32_t wanted = 0;
    for (uint32_t i = 0; i < listing.count; ++i)
        if (listing.entries[i].examined && S_ISDIR(listing.entries[i].status.mode)) ++wanted;
    if (wanted == 0 || ahead->asked >= MOST_ASKED) return nullptr;
    hold.unlock();
    AheadRequest **children = static_cast<AheadRequest **>(AllocZeroed(listing.count * sizeof(AheadRequest *)));
    uint32_t made = 0;
    for (uint32_t i = 0; children && i < listing.count && made < static_cast<uint32_t>(MOST_ASKED); ++i) {
        const ListedEntry &entry = listing.entries[i];
        if (!entry.examined || !S_ISDIR(entry.status.mode) || OnLine(line, depth, entry.status)) continue;
        char *child = ChildPath(path, entry.name);
        if (!child) break;
        // The scan asks about these names again itself.
        if (std::strlen(child) >= PATH_MAX || std::strcmp(child, "-") == 0) {
            FreeMemory(child);
            continue;
        }
        children[i] = NewRequest(child, listOptions, DirectoryId{entry.status.device, entry.status.inode},
                                 line, depth);
        if (!children[i]) break;
        ++made;
    }
    hold.lock();
    if (!children) return nullptr;
    // The last first, so that the first is on top.
    int32_t pushed = 0;
    for (uint32_t i = listing.count; i-- > 0;) {
        if (!children[i]) continue;
        ++ahead->asked;
        Push(ahead, children[i]);
        ++pushed;
    }
    // One helper woken per request, and only as many as wait.
    for (int32_t n = 0; n < pushed && n < ahead->idleHelpers; ++n) ahead->queued.notify_one();
    return children;
}

void *HelperMain(void *argument) {
    ListingAhead *ahead = static_cast<ListingAhead *>(argument);
    std::unique_lock<std::mutex> hold(ahead->lock);
    for (;;) {
        while (!ahead->stopping && !ahead->top) {
            ++ahead->idleHelpers;
            ahead->queued.wait(hold);
            --ahead->idleHelpers;
        }
        if (ahead->stopping) break;
        AheadRequest *request = ahead->top;
        Unqueue(ahead, request);
        request->state = REQUEST_WORKING;
        hold.unlock();
        DirListing listing;
        int16_t result = ListDirectory(request->path, request->listOptions, &listing);
        int error = errno;
        hold.lock();
        request->listing = listing;
        request->result = result;
        request->error = error;
        if (!request->abandoned && result == 0)
            request->children = AskForChildren(ahead, request->path, request->listing, request->listOptions,
                                               request->line, request->depth, hold);
        request->state = REQUEST_DONE;
        if (request->abandoned)
            ReleaseLocked(ahead, request, hold);
        else if (ahead->awaited == request)
            ahead->listed.notify_one();
    }
    return nullptr;
}

}  // namespace

void StartListingAhead(int32_t threads) {
    if (runState.listingAhead || threads < 2) return;
    if (threads > MOST_HELPERS) threads = MOST_HELPERS;
    void *memory = AllocMemory(sizeof(ListingAhead));
    if (!memory) return;
    ListingAhead *ahead = new (memory) ListingAhead();
    ahead->top = nullptr;
    ahead->asked = 0;
    ahead->idleHelpers = 0;
    ahead->awaited = nullptr;
    ahead->stopping = false;
    ahead->threadCount = 0;
    for (int32_t k = 0; k < threads; ++k) {
        if (!StartThread(&ahead->threads[k], HelperMain, ahead)) break;
        ahead->threadCount = k + 1;
    }
    if (ahead->threadCount == 0) {
        ahead->~ListingAhead();
        FreeMemory(memory);
        return;
    }
    runState.listingAhead = ahead;
}

void StopListingAhead() {
    ListingAhead *ahead = runState.listingAhead;
    if (!ahead) return;
    runState.listingAhead = nullptr;
    {
        std::lock_guard<std::mutex> hold(ahead->lock);
        ahead->stopping = true;
        ahead->queued.notify_all();
    }
    for (int32_t k = 0; k < ahead->threadCount; ++k) pthread_join(ahead->threads[k], nullptr);
    // Every request was taken or dropped by the scan, and the helpers are
    // gone: nothing is left queued.
    ahead->~ListingAhead();
    FreeMemory(ahead);
}

AheadRequest **ListChildrenAhead(const char *path, const DirListing &listing, const FileIdentity &status) {
    ListingAhead *ahead = runState.listingAhead;
    std::unique_lock<std::mutex> hold(ahead->lock);
    DirectoryId id{status.device, status.inode};
    return AskForChildren(ahead, path, listing, ScanListOptions(), &id, 1, hold);
}

bool TakeListedAhead(AheadRequest *request, int16_t *result, DirListing *listing, AheadRequest ***children) {
    ListingAhead *ahead = runState.listingAhead;
    *children = nullptr;
    std::unique_lock<std::mutex> hold(ahead->lock);
    // No helper got to it, or it was asked for under another setting: the
    // scan lists it itself, as without helpers.
    if (request->state == REQUEST_QUEUED || request->listOptions != ScanListOptions()) {
        DropLocked(ahead, request, hold);
        return false;
    }
    if (request->state != REQUEST_DONE) {
        ahead->awaited = request;
        while (request->state != REQUEST_DONE) ahead->listed.wait(hold);
        ahead->awaited = nullptr;
    }
    *listing = request->listing;
    request->listing = DirListing{};
    *children = request->children;
    request->children = nullptr;
    *result = request->result;
    int error = request->error;
    ReleaseLocked(ahead, request, hold);
    hold.unlock();
    errno = error;
    return true;
}

void DropListedAhead(AheadRequest *request) {
    if (!request) return;
    ListingAhead *ahead = runState.listingAhead;
    std::unique_lock<std::mutex> hold(ahead->lock);
    DropLocked(ahead, request, hold);
}

void DropChildrenAhead(AheadRequest **children, uint32_t count) {
    if (!children) return;
    ListingAhead *ahead = runState.listingAhead;
    {
        std::unique_lock<std::mutex> hold(ahead->lock);
        for (uint32_t i = 0; i < count; ++i)
            if (children[i]) DropLocked(ahead, children[i], hold);
    }
    FreeMemory(children);
}
