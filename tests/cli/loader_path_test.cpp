// pzip loads its libraries from where it was built or installed, never from
// the folder it is run in: a folder of someone else's that holds files named
// as the libraries pzip needs changes nothing.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

TEST(LoaderPath, LibrariesInTheCurrentFolderAreNeverLoaded) {
    pztest::TempDir dir;
    for (const char *name : {"libstdc++.so.6", "libc.so.6", "libm.so.6", "libgcc_s.so.1", "libpzip.so.1"})
        pztest::WriteFile(dir / name, "not a library\n");
    pztest::WriteFile(dir / "note.txt", "a note\n");
    std::string pzip = std::string(PZIP_BINARY_DIR) + "/pzip";
    pztest::CommandResult run =
        pztest::RunCommand("cd " + pztest::ShellQuote(dir.path()) + " && " + pztest::ShellQuote(pzip) + " -q out.zip note.txt");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(pztest::CheckWithUnzip(dir / "out.zip"), "");
}

}  // namespace
