// The identity of a file as this platform's status query gives it: the
// platform fills it (ReadFileIdentity), the scan and the run compare it to
// tell the archive itself apart from the files of a tree. A plain record,
// with no other header: the run state holds one.
#ifndef PZIP_PLATFORM_FILE_IDENTITY_H
#define PZIP_PLATFORM_FILE_IDENTITY_H

#include <cstdint>

struct FileIdentity {
    uint64_t device;
    uint64_t inode;
    uint32_t mode;
    uint32_t owner;
    uint32_t group;
    int64_t size;
    int64_t modifyTime;
    int64_t changeTime;
};

#endif
