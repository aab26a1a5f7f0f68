// The library as a host meets it: installed under a prefix, found by CMake's
// find_package and by pkg-config, and used by the example host in examples/.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Walks the whole tree and returns the path of the first entry whose last component is exactly
// fileName, or "" when there is none. Callers need it because the library folder differs between
// systems (lib, lib64 or one named after the architecture), so the tests can't spell the path out.
std::string FindUnder(const std::string &root, const std::string &fileName) {
    for (const auto &entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename() == fileName) return entry.path().string();
    return "";
}

// A tree with a name that holds a space and a folder two levels deep.
void MakeTree(const pztest::TempDir &dir) {
    pztest::WriteFile(dir / "work/my notes.txt", std::string(20000, 'n') + "end\n");
    // Nothing else makes the folders: work, dir and sub come into being with the files written
    // into them.
    pztest::WriteFile(dir / "work/dir/a.txt", "alpha\n");
    pztest::WriteFile(dir / "work/dir/sub/b.bin", pztest::RandomBytes(50000, 3));
}

// Fits only an archive made from MakeTree's output with the two arguments 'my notes.txt' and dir:
// three files and two folders give five entries. A change to that tree needs the same change in
// the list here.
void ExpectGoodArchive(const std::string &zipPath) {
    EXPECT_EQ(pztest::CheckWith7z(zipPath), "");
    EXPECT_EQ(pztest::CheckWithPython(zipPath), "");
    std::vector<std::string> names;
    for (const auto &entry : pztest::ReadWithPython(zipPath)) names.push_back(entry.name);
    std::vector<std::string> expected = {"my notes.txt", "dir/", "dir/a.txt", "dir/sub/",
                                         "dir/sub/b.bin"};
    // Sorting both lists leaves the entry order open, while a missing, extra or duplicate name
    // still fails the comparison.
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

TEST(Installed, ExampleHostBuildsWithFindPackageAndMakesAGoodArchive) {
    pztest::TempDir dir;
    std::string prefix = dir / "prefix";
    auto install = pztest::RunCommand("cmake --install " + pztest::ShellQuote(PZIP_BINARY_DIR) +
                                      " --prefix " + pztest::ShellQuote(prefix));
    ASSERT_EQ(install.exitCode, 0) << install.output;

    EXPECT_TRUE(pztest::FileExists(prefix + "/include/pzip.h"));
    EXPECT_TRUE(pztest::FileExists(prefix + "/bin/pzip"));
    EXPECT_TRUE(pztest::FileExists(prefix + "/share/man/man1/pzip.1"));
    std::string library = FindUnder(prefix, "libpzip.so.1.0.0");
    // Has to stop the test: with an empty path libdir would be empty too, and the checks below
    // would look for "/libpzip.so.1" in the root folder.
    ASSERT_NE(library, "");
    std::string libdir = fs::path(library).parent_path().string();
    EXPECT_TRUE(fs::is_symlink(libdir + "/libpzip.so.1"));
    EXPECT_TRUE(fs::is_symlink(libdir + "/libpzip.so"));
    EXPECT_NE(FindUnder(prefix, "pzipConfig.cmake"), "");
    EXPECT_NE(FindUnder(prefix, "pzipConfigVersion.cmake"), "");
    ASSERT_NE(FindUnder(prefix, "pzip.pc"), "");

    std::string build = dir / "example-build";
    // CMAKE_PREFIX_PATH leads find_package to the package files under the temporary prefix, which
    // is no place CMake searches by itself.
    auto configure = pztest::RunCommand(
        "cmake -S " + pztest::ShellQuote(std::string(PZIP_SOURCE_DIR) + "/examples") + " -B " +
        pztest::ShellQuote(build) + " -DCMAKE_PREFIX_PATH=" + pztest::ShellQuote(prefix));
    ASSERT_EQ(configure.exitCode, 0) << configure.output;
    auto made = pztest::RunCommand("cmake --build " + pztest::ShellQuote(build));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // Matches the word anywhere in the build's output, so a target or path containing "warning"
    // would fail here as well.
    EXPECT_EQ(made.output.find("warning"), std::string::npos) << made.output;

    MakeTree(dir);
    // Run from inside work so that the names are stored relative to it; "../out.zip" puts the
    // archive beside the tree, at dir / "out.zip".
    auto run = pztest::RunCommand("cd " + pztest::ShellQuote(dir / "work") + " && " +
                                  pztest::ShellQuote(build + "/zip_with_progress") +
                                  " ../out.zip 'my notes.txt' dir");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Five items from two arguments: the notes file is one, and dir brings itself, a.txt, sub/ and
    // sub/b.bin.
    EXPECT_NE(run.output.find("Item 1 of 5"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Item 5 of 5 (100% of the items)"), std::string::npos);
    EXPECT_NE(run.output.find("dir/sub/b.bin: 100%"), std::string::npos);
    EXPECT_NE(run.output.find("../out.zip: 5 entries"), std::string::npos);
    ExpectGoodArchive(dir / "out.zip");
    // The host found the installed library, not the one in the build tree.
    auto ldd = pztest::RunCommand("ldd " + pztest::ShellQuote(build + "/zip_with_progress"));
    EXPECT_NE(ldd.output.find(libdir + "/libpzip.so.1"), std::string::npos) << ldd.output;
}

TEST(Installed, PkgConfigGivesWhatACompilerNeeds) {
    if (pztest::RunCommand("command -v pkg-config").exitCode != 0) GTEST_SKIP() << "no pkg-config";
    pztest::TempDir dir;
    std::string prefix = dir / "prefix";
    ASSERT_EQ(pztest::RunCommand("cmake --install " + pztest::ShellQuote(PZIP_BINARY_DIR) +
                                 " --prefix " + pztest::ShellQuote(prefix))
                  .exitCode,
              0);
    std::string pcdir = fs::path(FindUnder(prefix, "pzip.pc")).parent_path().string();
    std::string libdir = fs::path(FindUnder(prefix, "libpzip.so.1.0.0")).parent_path().string();
    // Ends in a space so that it can stand before a command as its environment setting.
    std::string env = "PKG_CONFIG_PATH=" + pztest::ShellQuote(pcdir) + " ";
    auto version = pztest::RunCommand(env + "pkg-config --modversion pzip");
    EXPECT_EQ(version.output, "1.0.0\n");
    // The setting appears twice because the shell expands $(...) before it applies the assignment
    // in front of cc, so pkg-config needs its own. The rpath lets the loader find the library at
    // run time, since the prefix is not on its usual search path.
    auto compile = pztest::RunCommand(
        env + "cc -Wall -o " + pztest::ShellQuote(dir / "host") + " " +
        pztest::ShellQuote(std::string(PZIP_SOURCE_DIR) + "/examples/zip_with_progress.c") +
        " $(" + env + "pkg-config --cflags --libs pzip) -Wl,-rpath," + pztest::ShellQuote(libdir));
    ASSERT_EQ(compile.exitCode, 0) << compile.output;
    MakeTree(dir);
    auto run = pztest::RunCommand("cd " + pztest::ShellQuote(dir / "work") + " && ../host " +
                                  "../out.zip 'my notes.txt' dir");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ExpectGoodArchive(dir / "out.zip");
}

}  // namespace
