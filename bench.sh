#!/usr/bin/env bash
# Benchmarks the tools on generated grid X files (10k, 100k and 1M vertices) and
# on a batch of real X files, in interleaved rounds, and prints medians of wall
# time, CPU time per MB and peak memory against their targets: in-process, a
# memchr line count (the limit), read_x_document alone, the import through
# tamrelin-host's Host and assimp's import; then whole commands beside
# `assimp export` (the peer), and each of ours beside itself with --threads 1
# once the tools take it. Not part of ./test.sh's pass or fail.
#
#   ./bench.sh [--windows] [tamrelin-bench options, e.g. --rounds 7 --sizes 1000000]
#
# The batch rows read the real X files of TAMRELIN_CORPUS_DIR (default
# ../shared/corpus) when that folder exists.
# --windows runs the mingw build under wine instead: the reader against wine's
# own memchr line count (the same as
#   WINEDEBUG=-all /usr/lib/wine/wine64 build/windows/bench/tamrelin-bench.exe --data build/bench-data
# after a Windows build).
set -euo pipefail
cd "$(dirname "$0")"
. tools/common.sh

windows=0
if [ "${1:-}" = "--windows" ]; then
  windows=1
  shift
fi

if [ $windows -eq 1 ]; then
  ensure_packages "${TAMRELIN_HOST_PACKAGES[@]}" g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64 googletest
  build_tree build/windows -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
  export WINEDEBUG=-all
  exec /usr/lib/wine/wine64 build/windows/bench/tamrelin-bench.exe --data build/bench-data "$@"
fi

ensure_packages "${TAMRELIN_HOST_PACKAGES[@]}" libgtest-dev libbenchmark-dev libassimp-dev assimp-utils
build_tree build/linux -DCMAKE_BUILD_TYPE=Release >/dev/null
corpus=${TAMRELIN_CORPUS_DIR:-../shared/corpus}
corpus_option=()
[ ! -d "$corpus" ] || corpus_option=(--corpus "$corpus")
exec build/linux/bench/tamrelin-bench --data build/bench-data "${corpus_option[@]}" "$@"
