#!/usr/bin/env bash
# Builds everything (Linux, sanitizers, Windows) and runs every test, natively
# and under wine. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")"
. tools/common.sh
ensure_packages "${TAMRELIN_HOST_PACKAGES[@]}" "${TAMRELIN_TEST_PACKAGES[@]}"
ensure_npm
# The glTF validator the output tests run, from the npm registry, pinned by its
# lockfile. npm writes node_modules/.package-lock.json last, so a broken
# install is done again.
[ -f tools/gltf-validator/node_modules/.package-lock.json ] ||
  npm ci --prefix tools/gltf-validator --no-audit --no-fund

echo "== Linux build"
build_tree build/linux -DCMAKE_BUILD_TYPE=Release
echo "== Sanitizer build"
build_tree build/asan -DCMAKE_BUILD_TYPE=Debug -DTAMRELIN_SANITIZE=ON
echo "== Windows build"
build_tree build/windows -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake

export WINEDEBUG=-all
failed=0
for tree in linux asan windows; do
  echo "== Tests: $tree"
  ctest --test-dir "build/$tree" -j"$(nproc)" --output-on-failure || failed=1
done

# The release archives build from fresh trees (twice, to compare) while the
# fuzzers and valgrind, which use few cores, run; their checks follow those.
echo "== Release archives: building in the background (log: build/release.log)"
./release.sh --check >build/release.log 2>&1 &
release_pid=$!

# ==== Reliability ============================================================
# Each fuzz target for a bounded time (fuzz/run.sh runs them as long as one
# wants), the native suite under valgrind's memcheck, and the figures of this
# run: the allocation-failure and host-fault sweeps ran with the suite above
# and left their counts in build/asan/reliability/ and, for the Windows DLL,
# build/windows/reliability/.
echo "== Reliability: fuzzing"
rm -f build/fuzz/figures.txt
fuzz/run.sh --fresh --time "${TAMRELIN_FUZZ_SECONDS:-60}" --summary build/fuzz/figures.txt ||
  failed=1

echo "== Reliability: valgrind memcheck on the native suite"
vg=0
valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
  build/linux/tests/tamrelin-tests --gtest_brief=1 >build/linux/valgrind.log 2>&1 || vg=$?
if [ $vg -eq 0 ]; then
  echo "valgrind: no errors"
else
  echo "valgrind: failed with $vg (log: build/linux/valgrind.log)"
  grep -E '^==[0-9]+== .*(Invalid|uninitialised|definitely|Mismatched)|FAILED' \
    build/linux/valgrind.log | head -20 || true
  failed=1
fi

# sum TREE KIND: totals of every "name value" line of build/TREE/reliability/KIND/*.txt
sum_figures() {
  local dir=build/$1/reliability/$2
  [ -d "$dir" ] || return 1
  awk '{ total[$1] += $2 } END { for (k in total) print k, total[k] }' "$dir"/*.txt
}
figure() { awk -v k="$1" '$1 == k { print $2 }' <<<"$2"; }

echo "== Reliability: figures"
cat build/fuzz/figures.txt 2>/dev/null || { echo "fuzz: no figures"; failed=1; }
# The sweeps of the native module (asan tree) and of the Windows DLL under wine.
for sweep in "asan alloc-fail" "windows alloc-fail (Windows)"; do
  read -r tree label <<<"$sweep"
  if alloc=$(sum_figures "$tree" alloc-fail); then
    inputs=$(ls "build/$tree/reliability/alloc-fail/"*.txt | wc -l)
    echo "$label: $(figure imports "$alloc") imports of $inputs inputs," \
      "$(figure failure_points "$alloc") failure points, $(figure leaks "$alloc") leaks," \
      "$(figure bad_frees "$alloc") double frees, $(figure crashes "$alloc") crashes"
  else
    echo "$label: no figures (the sweep did not run)"; failed=1
  fi
done
for sweep in "asan host-fault" "windows host-fault (Windows)"; do
  read -r tree label <<<"$sweep"
  if faults=$(sum_figures "$tree" host-fault); then
    inputs=$(ls "build/$tree/reliability/host-fault/"*.txt | wc -l)
    echo "$label: $(figure cases "$faults") cases on $inputs inputs," \
      "$(figure crashes "$faults") crashes, $(figure leaks "$faults") leaks"
  else
    echo "$label: no figures (the sweep did not run)"; failed=1
  fi
done
# ==== end of Reliability =====================================================

echo "== Release archives"
if wait $release_pid; then
  grep -E '^(dist/|reproducible:)' build/release.log
  tests/release_archives_test.sh dist build/windows || failed=1
else
  echo "release.sh failed:"; tail -30 build/release.log
  failed=1
fi

exit $failed
