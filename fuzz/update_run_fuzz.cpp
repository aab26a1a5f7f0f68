// Fuzz target: whole runs over a mutated archive. The last byte of the input
// picks the mode (add, update, freshen, delete, grow, move, comment, repair,
// repair harder) and the level; the rest is the archive. Three small files
// are there to be added. Whatever the archive holds, the run must not crash,
// leak or hang; it leaves no temporary file; a run that fails leaves the
// archive byte for byte as it was; a run that succeeds and writes leaves an
// archive the library's own summary reads.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_files.h"
#include "pzip.h"

namespace {

std::string folder;

void WriteWhole(const std::string &path, const uint8_t *data, size_t size) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) abort();
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);
}

void RemoveFolder() {
    if (DIR *listing = opendir(folder.c_str())) {
        while (dirent *item = readdir(listing))
            if (item->d_name[0] != '.') unlink((folder + "/" + item->d_name).c_str());
        closedir(listing);
    }
    rmdir(folder.c_str());
}

bool TemporaryFileLeft() {
    bool found = false;
    if (DIR *listing = opendir(folder.c_str())) {
        while (dirent *item = readdir(listing))
            if (std::strncmp(item->d_name, "_Z", 2) == 0) found = true;
        closedir(listing);
    }
    return found;
}

void PrepareFolder() {
    if (!folder.empty()) return;
    folder = MakeScratchFolder("run-fuzz");
    atexit(RemoveFolder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    PrepareFolder();
    uint8_t choice = data[size - 1];
    --size;
    std::string archive = folder + "/a.zip";
    std::string files[3] = {folder + "/a.txt", folder + "/dir_b.bin", folder + "/c.txt"};
    WriteWhole(archive, data, size);
    static const uint8_t text[] = "hello, hello, hello\n";
    WriteWhole(files[0], text, sizeof text - 1);
    WriteWhole(files[1], data, size < 300 ? size : 300);
    WriteWhole(files[2], nullptr, 0);
    std::string items = files[0] + " " + files[1] + " " + files[2];

    ZipCommand command;
    std::memset(&command, 0, sizeof command);
    command.recordSize = sizeof command;
    command.Function = PZIP_ADD;
    command.compFactor = static_cast<int16_t>((choice >> 4) % 10);
    command.quietFlag = 1;
    command.noDirectoryNamesFlag = 1;
    command.lpszZIPFile = archive.c_str();
    command.lpszItemList = items.c_str();
    switch (choice % 9) {
    case 0: break;
    case 1: command.Function = PZIP_UPDATE; break;
    case 2: command.Function = PZIP_FRESHEN; command.lpszItemList = nullptr; break;
    case 3: command.Function = PZIP_DELETE; command.lpszItemList = "a.txt dir/b.bin"; break;
    case 4: command.growExistingFlag = 1; break;
    case 5: command.deleteOriginalFlag = 1; break;
    case 6: command.addCommentFlag = 1; command.lpszComment = "a comment"; command.lpszItemList = nullptr; break;
    case 7: command.fixFlag = 1; command.lpszItemList = nullptr; break;
    default: command.fixFlag = 1; command.fixHarderFlag = 1; break;
    }
    int16_t code = PZIP(&command);

    if (TemporaryFileLeft()) abort();
    std::string after = ReadWhole(archive);
    bool unchanged = after.size() == size && (size == 0 || std::memcmp(after.data(), data, size) == 0);
    if (code != PZIP_OK && code != ERR_NOT_FOUND) {
        if (!unchanged) abort();
    } else if (!unchanged) {
        PzArchiveSummary summary;
        if (PZIPSummarize(archive.c_str(), &summary) != PZIP_OK) abort();
    }
    return 0;
}
