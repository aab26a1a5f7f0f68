#!/bin/sh
# One big file on every core, as whole commands: pzip at level 6 (or the
# level given) with one thread and with all of them (one entry shared out
# over the threads, the same archive bytes), against pigz at the same level
# with one and with all threads.
# Repetitions alternate, medians are shown with the speed over the input and
# the ratios. pzip's runs include the archive's fsync (a finished archive is
# on disk); pigz writes with -c to a file in a temporary folder, without
# one, and once more followed by an fsync of that file (sync FILE), to
# compare like with like.
# Usage: bench/split_bench.sh [build directory] [repetitions] [level 1-9]
# The input is the 100 MB file of make_big_file.sh (made when missing);
# pigz is installed from the package archive when missing.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "${1:-$root/build}" && pwd)
reps=${2:-5}
level=${3:-6}
pzip="$build/pzip"
[ -x "$pzip" ] || { echo "build pzip first ($pzip missing)"; exit 1; }
[ -f "$here/big/big.bin" ] || sh "$here/make_big_file.sh"
input="$here/big/big.bin"
if ! command -v pigz >/dev/null 2>&1; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq pigz
fi
cores=$(nproc)
work=$(mktemp -d "${TMPDIR:-/tmp}/pzsplit.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
size=$(stat -c %s "$input")

# Seconds of one run of a command line, to stdout.
timed() {
    start=$(date +%s.%N)
    sh -c "$1" >/dev/null 2>&1
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); printf "%.3f", v[m] }'; }

names="pzip_1 pzip_all pigz_1 pigz_all pigz_all_fsync"
command_of() {
    case "$1" in
    pzip_1) echo "rm -f $work/a.zip; $pzip -q -$level --threads 1 $work/a.zip $input" ;;
    pzip_all) echo "rm -f $work/b.zip; $pzip -q -$level --threads 0 $work/b.zip $input" ;;
    pigz_1) echo "pigz -$level -p 1 -c $input > $work/c.gz" ;;
    pigz_all) echo "pigz -$level -p $cores -c $input > $work/d.gz" ;;
    pigz_all_fsync) echo "pigz -$level -p $cores -c $input > $work/e.gz && sync $work/e.gz" ;;
    esac
}
for name in $names; do : > "$work/$name.times"; done
for rep in $(seq "$reps"); do
    # A different order each repetition, so that no one always goes first.
    order=$(echo $names | tr ' ' '\n' | shuf)
    for name in $order; do timed "$(command_of "$name")" >> "$work/$name.times"; done
done
cmp "$work/a.zip" "$work/b.zip" >/dev/null || { echo "pzip archives of 1 and $cores threads differ"; exit 1; }

echo "input: $size bytes, level $level, $cores processors, $reps repetitions (median seconds)"
printf "%-15s %9s %9s %9s\n" run seconds MB/s output
for name in $names; do
    t=$(median < "$work/$name.times")
    case "$name" in
    pzip_1) out=$work/a.zip ;; pzip_all) out=$work/b.zip ;; pigz_1) out=$work/c.gz ;;
    pigz_all) out=$work/d.gz ;; pigz_all_fsync) out=$work/e.gz ;;
    esac
    printf "%-15s %9s %9.1f %9s\n" "$name" "$t" "$(awk -v s="$size" -v t="$t" 'BEGIN { print s / t / 1000000 }')" "$(stat -c %s "$out")"
    eval "t_$name=$t"
done
awk -v a="$t_pzip_1" -v b="$t_pzip_all" -v c="$t_pigz_all" -v d="$t_pigz_all_fsync" 'BEGIN {
    printf "pzip with all threads: %.2fx pzip with one, %.2fx pigz with all (%.2fx with its fsync)\n", a / b, c / b, d / b }'
