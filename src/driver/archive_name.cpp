// The archive name as the engine uses it: "/" separators only, and ".zip"
// added to a base name without a dot; "-" (standard output) stays "-".
#include <cstring>

#include "driver/driver.h"
#include "driver/options.h"
#include "platform/memory.h"

size_t FormArchiveName(const char *word, char *buffer, size_t size) {
    size_t length = std::strlen(word);
    const char *base = word;
    for (const char *p = word; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    // "-" alone is standard output, never a file "-.zip".
    bool standardOutput = std::strcmp(word, "-") == 0;
    const char *suffix = std::strchr(base, '.') || standardOutput ? "" : ".zip";
    size_t total = length + std::strlen(suffix);
    if (size == 0) return total;
    size_t kept = total < size ? total : size - 1;
    for (size_t k = 0; k < kept; ++k) {
        char c = k < length ? word[k] : suffix[k - length];
        buffer[k] = c == '\\' ? '/' : c;
    }
    buffer[kept] = '\0';
    return total;
}

char *MakeArchiveName(const char *word) {
    size_t length = FormArchiveName(word, nullptr, 0);
    char *name = static_cast<char *>(AllocMemory(length + 1));
    if (!name) return nullptr;
    FormArchiveName(word, name, length + 1);
    return name;
}
