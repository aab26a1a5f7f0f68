#!/bin/sh
# Runs every fuzz target of the build directory given as $1 for FUZZ_SECONDS
# seconds (default 60) in total, from freshly made seeds and the corpus kept
# in the build directory: half of the time the archive reader, a quarter
# whole runs over mutated archives, a quarter the compressor's round trip.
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
READER=$((TOTAL - 2 * QUARTER))
[ "$READER" -ge 1 ] || READER=1

run() {
  target=$1 seconds=$2 length=$3
  corpus="$BUILD/fuzz-corpus/$target"
  mkdir -p "$corpus"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    "$BUILD/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$length" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$ARTIFACTS/$target-" "$corpus" "$SEEDS"
}

run read_archive "$READER" 8192
run update_run "$QUARTER" 8192
run deflate_roundtrip "$QUARTER" 4096
