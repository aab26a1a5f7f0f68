// Fuzz target: the compressor round trip. The input is put into an archive
// at every level from 0 to 9 by a whole run; the entry is found through the
// central directory, inflated by zlib and must give back exactly the input,
// with the CRC and sizes the headers record.
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_files.h"
#include "pzip.h"

namespace {

std::string folder;

// Little-endian read with no bounds check: the caller must know that at + 1 is inside s. The cast
// to uint8_t keeps a byte of 0x80 or more from being sign-extended where char is signed. Bytes 50
// 4b give 0x4b50.
uint32_t Get16(const std::string &s, size_t at) {
    return static_cast<uint8_t>(s[at]) | (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8);
}
uint32_t Get32(const std::string &s, size_t at) { return Get16(s, at) | (Get16(s, at + 2) << 16); }

void Check(bool condition) {
    if (!condition) abort();
}

// rmdir only removes an empty folder, so both files go first.
void RemoveFolder() {
    unlink((folder + "/in.bin").c_str());
    unlink((folder + "/out.zip").c_str());
    rmdir(folder.c_str());
}

// The one entry's data, inflated or as stored, checked against the headers.
void CheckEntry(const std::string &zip, const uint8_t *data, size_t size) {
    Check(zip.size() >= 22);
    // The end record is 22 bytes when it carries no archive comment, and the run sets none, so it
    // must be the last 22 bytes: a 122-byte archive has it at 100.
    size_t end = zip.size() - 22;
    Check(Get32(zip, end) == 0x06054b50 && Get16(zip, end + 10) == 1);
    size_t central = Get32(zip, end + 16);
    Check(central + 46 <= end && Get32(zip, central) == 0x02014b50);
    uint32_t method = Get16(zip, central + 10);
    uint32_t crc = Get32(zip, central + 16);
    uint32_t packed = Get32(zip, central + 20);
    uint32_t length = Get32(zip, central + 24);
    size_t local = Get32(zip, central + 42);
    Check(local + 30 <= central && Get32(zip, local) == 0x04034b50);
    // The name and extra lengths come from the local header, since its extra field may differ in
    // length from the central one. With local at 0, a 6-byte name and no extra field, the data
    // starts at 36.
    size_t start = local + 30 + Get16(zip, local + 26) + Get16(zip, local + 28);
    Check(start + packed <= central && length == size);
    Check(crc == crc32(0, data, static_cast<uInt>(size)));
    std::string out(size, '\0');
    if (method == 0) {
        Check(packed == size && std::memcmp(zip.data() + start, data, size) == 0);
        return;
    }
    Check(method == 8);
    z_stream z;
    std::memset(&z, 0, sizeof z);
    // Negative window bits select raw deflate, without zlib header or trailer, as ZIP stores it.
    Check(inflateInit2(&z, -15) == Z_OK);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zip.data() + start));
    z.avail_in = packed;
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int result = inflate(&z, Z_FINISH);
    // avail_in must reach 0, so spare bytes counted in the packed size fail too.
    bool whole = result == Z_STREAM_END && z.total_out == size && z.avail_in == 0;
    inflateEnd(&z);
    Check(whole && std::memcmp(out.data(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (folder.empty()) {
        folder = MakeScratchFolder("deflate-fuzz");
        atexit(RemoveFolder);
    }
    std::string input = folder + "/in.bin";
    std::string archive = folder + "/out.zip";
    FILE *file = std::fopen(input.c_str(), "wb");
    if (!file) return 0;
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);
    for (int16_t level = 0; level <= 9; ++level) {
        // Without this, each level after 0 would update the previous level's archive instead of
        // creating one.
        unlink(archive.c_str());
        ZipCommand command;
        std::memset(&command, 0, sizeof command);
        command.recordSize = sizeof command;
        command.Function = PZIP_ADD;
        command.compFactor = level;
        command.quietFlag = 1;
        command.noDirectoryNamesFlag = 1;
        command.lpszZIPFile = archive.c_str();
        // The list is split at spaces, so the scratch path must hold none.
        command.lpszItemList = input.c_str();
        Check(PZIP(&command) == PZIP_OK);
        CheckEntry(ReadWhole(archive), data, size);
    }
    return 0;
}
