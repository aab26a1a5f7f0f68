#!/bin/sh
# Builds the benchmark corpus: about 100 MB of files that ship with the
# system, text and binary, taken from the sorted list of regular files under
# /usr/include and /usr/share (every sixth file, none above 8 MB, until 100 MB), copied into
# bench/corpus/ with a list of them in bench/corpus/files.txt.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
corpus="$here/corpus"
limit=$((100 * 1024 * 1024))
rm -rf "$corpus"
mkdir -p "$corpus/files"
find /usr/include /usr/share -type f -size -8M -readable 2>/dev/null | LC_ALL=C sort |
    awk 'NR % 6 == 0' > "$corpus/candidates.txt"
total=0
n=0
: > "$corpus/files.txt"
while IFS= read -r path; do
    size=$(stat -c %s "$path")
    [ "$size" -gt 0 ] || continue
    n=$((n + 1))
    copy=$(printf '%s/files/%06d' "$corpus" "$n")
    cp "$path" "$copy" 2>/dev/null || continue
    echo "$copy" >> "$corpus/files.txt"
    total=$((total + size))
    [ "$total" -lt "$limit" ] || break
done < "$corpus/candidates.txt"
rm -f "$corpus/candidates.txt"
echo "corpus: $n files, $total bytes in $corpus"
