#!/bin/sh
# Runs every fuzz target of the build directory given as $1 for FUZZ_SECONDS
# seconds (default 60) in total, from freshly made seeds and the corpus kept
# in the build directory: a quarter of the time each for the archive reader,
# whole runs over mutated archives, the compressor's round trip, and one
# entry deflated on several threads against one thread.
# Exits non-zero on a finding.
set -eu
BUILD=${1:?usage: run.sh build-dir}
TOTAL=${FUZZ_SECONDS:-60}
HERE=$(cd "$(dirname "$0")" && pwd)
SEEDS="$BUILD/fuzz-seeds/read_archive"
ARTIFACTS="$BUILD/fuzz-artifacts"
mkdir -p "$SEEDS" "$ARTIFACTS"
python3 "$HERE/make_seeds.py" "$SEEDS"
QUARTER=$((TOTAL / 4))
[ "$QUARTER" -ge 1 ] || QUARTER=1
READER=$((TOTAL - 3 * QUARTER))
[ "$READER" -ge 1 ] || READER=1

run() {
  target=$1 seconds=$2 length=$3 timeout=${4:-10}
  corpus="$BUILD/fuzz-corpus/$target"
  mkdir -p "$corpus"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    "$BUILD/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$length" -timeout="$timeout" \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$ARTIFACTS/$target-" "$corpus" "$SEEDS"
}

run read_archive "$READER" 8192
run update_run "$QUARTER" 8192
run deflate_roundtrip "$QUARTER" 4096
# Its input is a program for entries of up to 6 MB; seeds of a few long
# stretches of each kind reach the split at once.
SPLIT_SEEDS="$BUILD/fuzz-seeds/split_differential"
mkdir -p "$SPLIT_SEEDS"
python3 -c '
import sys, os
for n, body in enumerate([bytes([2,1,8,0,99,7,0,0xff,0xff,4,1,0xff,0xff,3]),
                          bytes([5,6,0,0,99,3,5,4,0xff,0xff,4,3,0xff,0xff,2,5,0x10,0x20,3]),
                          bytes([0,14,24,201,99,1,0,0xff,0xff,4,2,0xff,0xff,4,0x41,4,0xff,0xff,3])]):
    open(os.path.join(sys.argv[1], "seed%d" % n), "wb").write(body)
' "$SPLIT_SEEDS"
SEEDS="$SPLIT_SEEDS" run split_differential "$QUARTER" 4096 60
