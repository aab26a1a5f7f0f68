// The directory a run writes is laid out in large pieces: records that fill
// many pieces, one that only fits a piece of its own, and one larger than
// any piece (a comment and extra fields of 64 KB each) all come out whole.
// Python's zipfile makes the archive, pzip grows it, and Python and unzip
// find every old entry's comment and extra fields as they were.
#include <gtest/gtest.h>

#include <string>

#include "cli_helpers.h"
#include "support/test_support.h"

using clitest::RunPzip;

namespace {

TEST(GrownDirectory, RecordsOfEverySizeAcrossThePiecesKeepTheirBytes) {
    pztest::TempDir dir;
    // Entry 700's record only fits a piece of its own; entry 1400's is
    // larger than a piece.
    const std::string maker =
        "import sys, zipfile\n"
        "def extra(n):\n"
        "    return b'zz' + n.to_bytes(2, 'little') + bytes((i * 7) % 251 for i in range(n))\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    for i in range(2100):\n"
        "        info = zipfile.ZipInfo('d%02d/file%05d.txt' % (i // 100, i))\n"
        "        if i % 5 == 0: info.comment = b'comment %d' % i\n"
        "        if i % 3 == 0: info.extra = extra(i % 40)\n"
        "        if i == 700: info.comment = b'c' * 65000\n"
        "        if i == 1400: info.comment, info.extra = b'k' * 65535, extra(65531)\n"
        "        z.writestr(info, 'data %d\\n' % i)\n";
    const std::string lister =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "for info in z.infolist():\n"
        "    print(info.filename, info.CRC, info.comment.hex(), info.extra.hex())\n";
    std::string zip = dir / "x.zip";
    pztest::CommandResult made = pztest::RunCommand("python3 -c " + pztest::ShellQuote(maker) + " " +
                                                    pztest::ShellQuote(zip) + " 2>&1");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    pztest::CommandResult before = pztest::RunCommand("python3 -c " + pztest::ShellQuote(lister) + " " +
                                                      pztest::ShellQuote(zip));
    ASSERT_EQ(before.exitCode, 0) << before.output;
    pztest::WriteFile(dir / "added.txt", "the added file\n");

    clitest::PzipRun grown = RunPzip(dir.path(), {"-q", "-g", "x.zip", "added.txt"});
    ASSERT_EQ(grown.exitCode, 0) << grown.err;
    EXPECT_EQ(pztest::CheckWithUnzip(zip), "");
    pztest::CommandResult after = pztest::RunCommand("python3 -c " + pztest::ShellQuote(lister) + " " +
                                                     pztest::ShellQuote(zip));
    ASSERT_EQ(after.exitCode, 0) << after.output;
    ASSERT_EQ(after.output.compare(0, before.output.size(), before.output), 0) << "old entries changed";
    EXPECT_EQ(after.output.substr(before.output.size()).rfind("added.txt ", 0), 0u);
}

}  // namespace
