#!/bin/sh
# Builds the library in release form, makes the corpus when it is missing,
# and runs the deflate benchmark against zlib on it.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
[ -f "$here/corpus/files.txt" ] || sh "$here/make_corpus.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" -j 8 --target deflate_bench >/dev/null
"$root/build/bench/deflate_bench" "$here/corpus/files.txt" "$@"
