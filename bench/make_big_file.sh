#!/bin/sh
# Builds the one-big-file benchmark input: 100 MB of real data, the sorted
# regular files under /usr/share and /usr/lib (every fourth, none above
# 4 MB) laid end to end and cut at 100 MB, as big.bin with a
# one-line list big.txt for deflate_bench, in bench/big/. Never committed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
corpus="$here/big"
limit=$((100 * 1000 * 1000))
mkdir -p "$corpus"
out="$corpus/big.bin"
find /usr/share /usr/lib -type f -size -4M -readable 2>/dev/null | LC_ALL=C sort |
    awk 'NR % 4 == 0' | while IFS= read -r path; do cat "$path" 2>/dev/null || true; done |
    head -c "$limit" > "$out"
echo "$out" > "$corpus/big.txt"
echo "big file: $(stat -c %s "$out") bytes in $out"
