#!/bin/sh
# An archive of 200,000 entries (more than three times what the plain end
# record counts): the time and peak memory of creating it, then of updating
# one changed file in it, named alone and as part of the whole tree, with the
# time per entry and the memory per entry beyond that of a one-entry archive.
# Usage: bench/many_entries_bench.sh [build directory] [entry count]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
count=${2:-200000}
pzip="$build/pzip"
[ -x "$pzip" ] || { echo "build pzip first ($pzip missing)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/pzmany.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# The tree: count small files, 1,000 to a folder, each a line of its own.
mkdir -p "$work/tree"
python3 - "$work/tree" "$count" <<'EOF'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    folder = os.path.join(root, "d%03d" % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%06d.txt" % i), "w") as f:
        f.write("file %d of the benchmark tree\n" % i)
EOF
folders=$(( (count + 999) / 1000 ))
entries=$(( count + folders + 1 ))
echo "tree: $count files in $folders folders ($entries entries with the folders)"

# Seconds and peak resident kilobytes of one command, run in $work.
measure() {
    (cd "$work" && /usr/bin/time -f '%e %M' -o "$work/time" "$@") >/dev/null
    cat "$work/time"
}

set -- $(measure "$pzip" -q -1 -r many.zip tree)
echo "create: ${1}s, peak ${2} KB, archive $(stat -c %s "$work/many.zip") bytes"

# The baseline: the same update on an archive of one entry.
echo "one" >"$work/one.txt"
(cd "$work" && "$pzip" -q -1 one.zip one.txt)
touch -d '+1 hour' "$work/one.txt"
set -- $(measure "$pzip" -q -1 -u one.zip one.txt)
base_kb=$2

changed="tree/d123/f123456.txt"
[ -f "$work/$changed" ] || changed=$(cd "$work" && find tree -type f | head -n 1)
echo "changed" >>"$work/$changed"
touch -d '+1 hour' "$work/$changed"
set -- $(measure "$pzip" -q -1 -u many.zip "$changed")
named_s=$1 named_kb=$2
echo "update naming the changed file: ${named_s}s, peak ${named_kb} KB"

echo "changed again" >>"$work/$changed"
touch -d '+2 hours' "$work/$changed"
set -- $(measure "$pzip" -q -1 -u -r many.zip tree)
tree_s=$1 tree_kb=$2
echo "update of the whole tree (one file changed): ${tree_s}s, peak ${tree_kb} KB"

python3 -c "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); bad = z.testzip(); \
print('python zipfile: %d entries, %s' % (len(z.infolist()), 'bad entry ' + bad if bad else 'all sound'))" \
    "$work/many.zip"

names=$(cd "$work" && find tree | awk '{ n += length($0) + 1 } END { print n }')
awk -v n="$entries" -v ns="$named_s" -v ts="$tree_s" -v nk="$named_kb" -v tk="$tree_kb" -v bk="$base_kb" \
    -v names="$names" 'BEGIN {
    printf "time per entry: %.2f us (named), %.2f us (whole tree)\n", ns * 1e6 / n, ts * 1e6 / n
    printf "memory per entry beyond a one-entry archive: %.0f bytes (named), %.0f bytes (whole tree);\n", \
        (nk - bk) * 1024 / n, (tk - bk) * 1024 / n
    printf "  of which the names themselves: %.0f bytes per entry\n", names / n
}'
