#!/usr/bin/env bash
# Benchmarks the reader and the whole import on generated grid X files (10k,
# 100k and 1M vertices): a memchr line count, read_x_document alone, the import
# through tamrelin-host's Host (no trace, no output file) and assimp when
# libassimp-dev is installed, in interleaved rounds; prints medians, ratios and
# peak memory. Not part of ./test.sh's pass or fail.
#
#   ./bench.sh [--windows] [tamrelin-bench options, e.g. --rounds 7 --sizes 1000000]
#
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
exec build/linux/bench/tamrelin-bench --data build/bench-data "$@"
