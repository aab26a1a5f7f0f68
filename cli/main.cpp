// pzip: the command-line host of the library. A first version that fills a
// command record from its arguments: pzip [-0..-9] [-r] archive [names...]
#include <cstdio>
#include <cstring>
#include <string>

#include "pzip.h"

int main(int argc, char **argv) {
    ZipCommand command;
    std::memset(&command, 0, sizeof command);
    command.recordSize = sizeof(ZipCommand);
    command.Function = PZIP_ADD;
    command.compFactor = 6;
    int at = 1;
    for (; at < argc && argv[at][0] == '-' && argv[at][1]; ++at) {
        const char *option = argv[at] + 1;
        if (option[0] >= '0' && option[0] <= '9' && !option[1])
            command.compFactor = static_cast<int16_t>(option[0] - '0');
        else if (!std::strcmp(option, "r"))
            command.recurseFlag = 1;
        else {
            std::fprintf(stderr, "pzip: unknown option -%s\n", option);
            return ERR_ARGUMENTS;
        }
    }
    if (at >= argc) {
        std::fprintf(stderr, "usage: pzip [-0..-9] [-r] archive [names...]\n");
        return ERR_ARGUMENTS;
    }
    command.lpszZIPFile = argv[at++];
    std::string items;
    for (; at < argc; ++at) {
        if (!items.empty()) items += ' ';
        items += argv[at];
    }
    if (!items.empty()) command.lpszItemList = items.c_str();
    int16_t code = PZIP(&command);
    if (code == 0) std::printf("pzip: wrote %s\n", command.lpszZIPFile);
    return code;
}
