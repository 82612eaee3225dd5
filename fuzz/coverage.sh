#!/usr/bin/env bash
# Source coverage of the module, from what the repository holds alone: the fuzz
# targets (build/fuzz-cov, clang's coverage mapping) replay the corpus kept in
# fuzz/corpus, the seeds, the examples, the fixtures and the real files of
# ../shared/corpus when they are there; the test suite runs once in a coverage
# build of its own (build/coverage). llvm-cov's report counts both for the
# module's folders, so a fresh clone prints the figures docs/reliability.md gives.
#   fuzz/coverage.sh [--gathered] [--html DIR]
#   --gathered   also replay what fuzz/run.sh gathered in build/fuzz/corpus
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
. tools/common.sh
ensure_packages "${TAMRELIN_HOST_PACKAGES[@]}" "${TAMRELIN_TEST_PACKAGES[@]}" llvm-14

html=""
gathered=0
while [ $# -gt 0 ]; do
  case $1 in
    --gathered) gathered=1; shift ;;
    --html) html=$2; shift 2 ;;
    *) echo "usage: fuzz/coverage.sh [--gathered] [--html DIR]" >&2; exit 2 ;;
  esac
done

fuzz_tree=build/fuzz-cov
tests_tree=build/coverage
CC=clang CXX=clang++ cmake -S . -B "$fuzz_tree" -DCMAKE_BUILD_TYPE=Debug -DTAMRELIN_FUZZ=ON \
  -DTAMRELIN_FUZZ_COVERAGE=ON >/dev/null
cmake --build "$fuzz_tree" -j"$(nproc)" --target fuzz-reader fuzz-command fuzz-tidy fuzz-host \
  >/dev/null
CC=clang CXX=clang++ cmake -S . -B "$tests_tree" -DCMAKE_BUILD_TYPE=Debug -DTAMRELIN_COVERAGE=ON \
  -DTAMRELIN_BENCH=OFF >/dev/null
cmake --build "$tests_tree" -j"$(nproc)" >/dev/null

profiles=$fuzz_tree/profiles
rm -rf "$profiles"
mkdir -p "$profiles"
seeds=$fuzz_tree/seeds
rm -rf "$seeds"
mkdir -p "$seeds"
corpus_dir=${TAMRELIN_CORPUS_DIR:-$here/../shared/corpus}
for f in "$corpus_dir"/*.x examples/*.x fuzz/seeds/* tests/fixtures/fuzz/*; do
  [ -f "$f" ] || continue
  case $f in *-timeout-*|*.md) continue ;; esac
  ln -sf "$(cd "$(dirname "$f")" && pwd)/$(basename "$f")" "$seeds/$(basename "$(dirname "$f")")__$(basename "$f")"
done
for t in fuzz-reader fuzz-command fuzz-tidy fuzz-host; do
  dirs=("$seeds")
  [ ! -d "fuzz/corpus/$t" ] || dirs+=("fuzz/corpus/$t")
  [ $gathered -eq 0 ] || [ ! -d "build/fuzz/corpus/$t" ] || dirs+=("build/fuzz/corpus/$t")
  # tamrelin-host prints as it runs, as in run.sh.
  quiet=()
  [ "$t" != fuzz-host ] || quiet=(-close_fd_mask=3)
  # %m: the program and the module it loads each write their own profile.
  LLVM_PROFILE_FILE="$here/$profiles/$t-%m-%p.profraw" \
    "$fuzz_tree/fuzz/$t" -runs=0 -max_len=65536 "${quiet[@]}" "${dirs[@]}" \
    >"$profiles/$t.log" 2>&1 ||
    { tail -n 5 "$profiles/$t.log"; exit 1; }
  grep -h '^Done' "$profiles/$t.log" | sed "s/^/$t: /"
done
# Every test process and every child of the sweeps merges into a pool of four
# profiles a program.
LLVM_PROFILE_FILE="$here/$profiles/tests-%4m.profraw" \
  ctest --test-dir "$tests_tree" -j"$(nproc)" >"$profiles/tests.log" 2>&1 ||
  { grep -E 'tests passed|Failed' "$profiles/tests.log"; exit 1; }
grep -h 'tests passed' "$profiles/tests.log" | sed 's/^/test suite: /'
llvm-profdata-14 merge -sparse "$profiles"/*.profraw -o "$profiles/all.profdata"
sources=(plugin model xreader builder platform)
objects=("$fuzz_tree/fuzz/fuzz-command" -object "$fuzz_tree/tamrelin.so"
  -object "$fuzz_tree/fuzz/fuzz-reader" -object "$fuzz_tree/fuzz/fuzz-tidy"
  -object "$fuzz_tree/fuzz/fuzz-host"
  -object "$tests_tree/tests/tamrelin-tests" -object "$tests_tree/tamrelin.so"
  -object "$tests_tree/tests/tamrelin_allocfail.so")
llvm-cov-14 report "${objects[@]}" -instr-profile="$profiles/all.profdata" "${sources[@]/#/$here/}"
if [ -n "$html" ]; then
  llvm-cov-14 show "${objects[@]}" -format=html -instr-profile="$profiles/all.profdata" \
    -output-dir="$html" "${sources[@]/#/$here/}"
  echo "html report: $html/index.html"
fi
