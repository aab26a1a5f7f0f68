// Reading the list of --names-from. The names are taken as bytes, exactly
// as the list holds them: no quoting, no wildcards, no options.
#include "names_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pzip.h"

namespace {

// A zero count from fread means either end of file or an error; only ferror tells them apart.
bool ReadWhole(FILE *file, std::string *text) {
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text->append(buffer, got);
    return !std::ferror(file);
}

}  // namespace

// Appends to names, keeping those already there. Each failure returns before the first append, so
// names is then unchanged and error is set.
int16_t ReadNamesList(const std::string &path, bool nullSeparated, std::vector<std::string> *names,
                      std::string *error) {
    bool fromInput = path == "-";
    FILE *file = fromInput ? stdin : std::fopen(path.c_str(), "rb");
    std::string shown = fromInput ? "the standard input" : "'" + path + "'";
    if (!file) {
        *error = "cannot read the names list " + shown + ": " + std::strerror(errno);
        return ERR_READ;
    }
    std::string text;
    bool read = ReadWhole(file, &text);
    // Saved at once, because fclose may change errno before the message is built.
    int readError = errno;
    if (!fromInput) std::fclose(file);
    if (!read) {
        *error = "cannot read the names list " + shown + ": " + std::strerror(readError);
        return ERR_READ;
    }
    char end = nullSeparated ? '\0' : '\n';
    // Names travel on as C strings, which a zero byte would cut short.
    if (!nullSeparated && text.find('\0') != std::string::npos) {
        *error = "the names list " + shown + " holds a zero byte: a list made with -print0 needs --null";
        return ERR_ARGUMENTS;
    }
    for (size_t start = 0; start < text.size();) {
        size_t stop = text.find(end, start);
        // The last name needs no terminator: "a\nb" gives "a" and "b".
        if (stop == std::string::npos) stop = text.size();
        std::string name = text.substr(start, stop - start);
        // Takes "a.txt\r\n" as "a.txt"; with nullSeparated a final '\r' stays in the name.
        if (!nullSeparated && !name.empty() && name.back() == '\r') name.pop_back();
        if (!name.empty()) names->push_back(name);
        start = stop + 1;
    }
    return 0;
}
