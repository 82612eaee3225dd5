#!/usr/bin/env bash
# Source coverage of the module reached by the fuzz corpora: builds the fuzz
# targets with clang's coverage mapping (build/fuzz-cov), replays the seeds and
# the corpus that fuzz/run.sh gathered, and prints llvm-cov's report for the
# module's folders.   fuzz/coverage.sh [--html DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
. tools/common.sh
ensure_packages "${TAMRELIN_HOST_PACKAGES[@]}" clang libclang-rt-14-dev llvm-14

html=""
[ "${1:-}" != --html ] || html=$2

tree=build/fuzz-cov
CC=clang CXX=clang++ cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=Debug -DTAMRELIN_FUZZ=ON \
  -DTAMRELIN_FUZZ_COVERAGE=ON >/dev/null
cmake --build "$tree" -j"$(nproc)" --target fuzz-reader fuzz-command >/dev/null

profiles=$tree/profiles
rm -rf "$profiles"
mkdir -p "$profiles"
for t in fuzz-reader fuzz-command; do
  dirs=()
  for d in build/fuzz/corpus/$t build/fuzz/seeds; do [ -d "$d" ] && dirs+=("$d"); done
  [ ${#dirs[@]} -gt 0 ] || { echo "no corpus yet: run fuzz/run.sh first"; exit 1; }
  # %m: the program and the module it loads each write their own profile.
  LLVM_PROFILE_FILE="$profiles/$t-%m-%p.profraw" \
    "$tree/fuzz/$t" -runs=0 -max_len=65536 "${dirs[@]}" >"$profiles/$t.log" 2>&1 ||
    { tail -n 5 "$profiles/$t.log"; exit 1; }
  grep -h '^Done' "$profiles/$t.log" | sed "s/^/$t: /"
done
llvm-profdata-14 merge -sparse "$profiles"/*.profraw -o "$profiles/all.profdata"
sources=(plugin model xreader builder platform)
llvm-cov-14 report "$tree/fuzz/fuzz-command" -object "$tree/tamrelin.so" \
  -instr-profile="$profiles/all.profdata" "${sources[@]/#/$here/}"
if [ -n "$html" ]; then
  llvm-cov-14 show "$tree/fuzz/fuzz-command" -object "$tree/tamrelin.so" -format=html \
    -instr-profile="$profiles/all.profdata" -output-dir="$html" "${sources[@]/#/$here/}"
  echo "html report: $html/index.html"
fi
