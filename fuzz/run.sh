#!/bin/sh
# Runs every fuzz target of the build directory given as $1 for FUZZ_SECONDS
# seconds (default 60) in total, from freshly made seeds and the corpus kept
# in the build directory. Exits non-zero on a finding.
set -eu
BUILD=${1:?usage: run.sh build-dir}
TOTAL=${FUZZ_SECONDS:-60}
HERE=$(cd "$(dirname "$0")" && pwd)
SEEDS="$BUILD/fuzz-seeds/read_archive"
CORPUS="$BUILD/fuzz-corpus/read_archive"
ARTIFACTS="$BUILD/fuzz-artifacts"
mkdir -p "$SEEDS" "$CORPUS" "$ARTIFACTS"
python3 "$HERE/make_seeds.py" "$SEEDS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  "$BUILD/fuzz/fuzz_read_archive" -max_total_time="$TOTAL" -max_len=8192 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$ARTIFACTS/" "$CORPUS" "$SEEDS"
