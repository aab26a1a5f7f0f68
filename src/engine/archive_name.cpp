// The archive name as the engine uses it: "/" separators only, and ".zip"
// added to a base name without a dot.
#include <cstring>

#include "engine/options.h"
#include "platform/memory.h"

char *MakeArchiveName(const char *word) {
    size_t length = std::strlen(word);
    char *name = static_cast<char *>(AllocMemory(length + 5));
    if (!name) return nullptr;
    std::memcpy(name, word, length + 1);
    for (char *p = name; *p; ++p)
        if (*p == '\\') *p = '/';
    const char *slash = std::strrchr(name, '/');
    const char *base = slash ? slash + 1 : name;
    if (!std::strchr(base, '.')) std::memcpy(name + length, ".zip", 5);
    return name;
}
