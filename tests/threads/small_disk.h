// A file system of a chosen size for a run's archive: a tmpfs mounted for
// each run on a folder of the test's own, so that the run meets a full disk
// where its archive and the workers' spill files lie.
#ifndef PZIP_TESTS_THREADS_SMALL_DISK_H
#define PZIP_TESTS_THREADS_SMALL_DISK_H

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "support/test_support.h"

namespace smalldisk {

// The sanitizers slow every run down many times: there fewer sizes are
// tried, and the smallest is not searched where it need not be.
#if defined(PZIP_TESTS_SANITIZED) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
constexpr uint64_t PAGE = 4096;

// Makes folder and tries a mount on it: "" when it works, else why not (for
// GTEST_SKIP).
inline std::string Prepare(const std::string &folder) {
    if (geteuid() != 0) return "mounting a tmpfs needs root";
    pztest::MakeDirs(folder);
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) return "cannot mount a tmpfs";
    umount(folder.c_str());
    return "";
}

// A tmpfs of size bytes on folder; false, with a failure added, when it
// cannot be mounted.
inline bool Mount(const std::string &folder, uint64_t size) {
    std::string options = "size=" + std::to_string(size / 1024) + "k";
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0) return true;
    ADD_FAILURE() << "cannot mount a tmpfs of " << size;
    return false;
}

inline void Unmount(const std::string &folder) { umount(folder.c_str()); }

}  // namespace smalldisk

#endif
