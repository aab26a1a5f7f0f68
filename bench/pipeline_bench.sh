#!/bin/sh
# Whole runs over a tree of 10,000 real files: the time and peak memory of
# creating the archive, and of updating it after one file changed (unchanged
# entries are copied raw, so the update must cost a small part of the
# creation). Usage: bench/pipeline_bench.sh [build directory] [file count]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
count=${2:-10000}
lib="$build/libpzip.so"
[ -f "$lib" ] || { echo "build the library first ($lib missing)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/pzbench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# A small host that drives PZIP: pipeline_driver add|update archive items...
cat >"$work/driver.cpp" <<'EOF'
#include <cstdio>
#include <cstring>
#include <string>
#include "pzip.h"
int main(int argc, char **argv) {
    if (argc < 4) return 2;
    ZipCommand command;
    std::memset(&command, 0, sizeof command);
    command.recordSize = sizeof(ZipCommand);
    command.Function = std::strcmp(argv[1], "update") == 0 ? PZIP_UPDATE : PZIP_ADD;
    command.compFactor = 6;
    command.recurseFlag = 1;
    command.quietFlag = 1;
    command.lpszZIPFile = argv[2];
    std::string items;
    for (int at = 3; at < argc; ++at) items += (items.empty() ? "" : " ") + std::string(argv[at]);
    command.lpszItemList = items.c_str();
    int code = PZIP(&command);
    if (code != 0) std::fprintf(stderr, "PZIP returned %d\n", code);
    return code;
}
EOF
g++ -O2 -std=c++20 -I"$root/include" "$work/driver.cpp" -o "$work/driver" -L"$build" -lpzip -Wl,-rpath,"$build"

# The tree: real files from the system's headers and documentation.
mkdir -p "$work/tree"
# Stored names ignore letter case, so of names that differ only in case
# (xt_MARK.h and xt_mark.h) one is taken.
find /usr/include /usr/share/doc -type f -size -2M 2>/dev/null | awk '!seen[tolower($0)]++' |
    head -n "$count" >"$work/files"
(cd / && sed 's|^/||' "$work/files" | xargs -d '\n' cp --parents -t "$work/tree" 2>/dev/null) || true
files=$(find "$work/tree" -type f | wc -l)
bytes=$(du -sb "$work/tree" | cut -f1)
echo "tree: $files files, $bytes bytes"

# Seconds and peak resident kilobytes of one command, run in $work/tree.
measure() {
    (cd "$work/tree" && /usr/bin/time -f '%e %M' -o "$work/time" "$@") >/dev/null
    cat "$work/time"
}

set -- $(measure "$work/driver" add "$work/bench.zip" usr)
create_s=$1 create_kb=$2
archive=$(stat -c %s "$work/bench.zip")
echo "create: ${create_s}s, peak ${create_kb} KB, archive $archive bytes"

one=$(find "$work/tree" -type f -name '*.h' | head -n 1)
echo "/* changed */" >>"$one"
touch -d '+1 hour' "$one"
set -- $(measure "$work/driver" update "$work/bench.zip" usr)
update_s=$1 update_kb=$2
echo "update of one changed file: ${update_s}s, peak ${update_kb} KB"

if command -v python3 >/dev/null 2>&1; then
    python3 -c "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); bad = z.testzip(); \
print('python zipfile: %d entries, %s' % (len(z.infolist()), 'bad entry ' + bad if bad else 'all sound'))" \
        "$work/bench.zip"
fi
if command -v 7z >/dev/null 2>&1; then
    rm -f "$work/peer.7z.zip"
    set -- $(measure 7z a -tzip -mx=6 -bd "$work/peer.7z.zip" usr)
    echo "peer 7z a -tzip -mx=6: ${1}s, peak ${2} KB, archive $(stat -c %s "$work/peer.7z.zip") bytes"
fi

awk -v u="$update_s" -v c="$create_s" -v m="$create_kb" -v n="$update_kb" 'BEGIN {
    ratio = c > 0 ? u / c : 0
    printf "update/create time ratio: %.3f (goal below 0.1)\n", ratio
    peak = m > n ? m : n
    printf "peak memory: %.1f MB (goal below 32 MB)\n", peak / 1024
}'
