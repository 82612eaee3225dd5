#!/usr/bin/env bash
# Builds everything (Linux, sanitizers, Windows, fuzz, the release archives) and runs
# every test: natively, under the sanitizers, under wine, under valgrind and the
# fuzzers, then the release archives' own. Exits non-zero when anything fails.
#
# What needs few cores at a time overlaps what needs many: the release archives
# build in the background from the start; valgrind runs the native suite in shards
# side by side from the moment the Linux tree is tested, while the other trees
# build; the fuzz targets build and run from then on too, while the sanitizer and
# Windows trees build and their suites run side by side. Each of these writes a
# log of its own, shown when it ends.
set -euo pipefail
cd "$(dirname "$0")"
. tools/common.sh
# The release check below runs in the background: its packages come first too.
ensure_packages "${TAMRELIN_HOST_PACKAGES[@]}" "${TAMRELIN_TEST_PACKAGES[@]}" \
  "${TAMRELIN_RELEASE_PACKAGES[@]}"
ensure_npm
# The glTF validator the output tests run, from the npm registry, pinned by its
# lockfile. npm writes node_modules/.package-lock.json last, so a broken
# install is done again.
[ -f tools/gltf-validator/node_modules/.package-lock.json ] ||
  npm ci --prefix tools/gltf-validator --no-audit --no-fund

export WINEDEBUG=-all
failed=0

# The release archives build from fresh trees (twice, to compare) the whole time,
# on a few cores: the other stages need the rest.
echo "== Release archives: building in the background (log: build/release.log)"
mkdir -p build  # a fresh clone has none yet, and the log goes there
# Every temporary of the runs below inside build/: an import lists each folder
# above its input when it looks for a texture, so a shared /tmp that the suites
# fill as they run would change what one import allocates from run to run.
mkdir -p build/tmp
export TMPDIR="$PWD/build/tmp"
TAMRELIN_JOBS=$(($(nproc) / 3 + 1)) ./release.sh --check >build/release.log 2>&1 &
release_pid=$!

# tests TREE: the tree's suite, its log shown when it ends.
tests() {
  echo "== Tests: $1 (log: build/$1/ctest.log)"
  if ctest --test-dir "build/$1" -j"$(nproc)" --output-on-failure >"build/$1/ctest.log" 2>&1; then
    sed -n '/tests passed/,$p' "build/$1/ctest.log"
  else
    cat "build/$1/ctest.log"
    return 1
  fi
}

echo "== Linux build"
build_tree build/linux -DCMAKE_BUILD_TYPE=Release
# Before valgrind starts on the same tree: this suite clears the tree's figures.
tests linux || failed=1

# ==== Reliability, in the background =========================================
# The native suite under valgrind's memcheck, in shards side by side, each its own
# valgrind and log.
echo "== Reliability: valgrind memcheck on the native suite, in the background"
shards=$(nproc)
# Its work is in the tools it starts, which valgrind does not follow; slowed
# down here, it only sees runs end before its signal comes.
vg_skip=ToolFilesCli.ASignalDuringAWriteLeavesNoTemporary
rm -f build/linux/valgrind*.log
vg_pids=()
for ((shard = 0; shard < shards; shard++)); do
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard \
    valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --suppressions=tests/valgrind.supp \
    build/linux/tests/tamrelin-tests --gtest_brief=1 --gtest_filter="-$vg_skip" \
    >"build/linux/valgrind-$shard.log" 2>&1 &
  vg_pids+=($!)
done

# Each fuzz target for a bounded time (fuzz/run.sh builds them, on a few cores,
# and runs them as long as one wants) beside the builds and suites below: started
# last, it ended last.
echo "== Reliability: fuzzing, in the background (log: build/fuzz.log)"
rm -f build/fuzz/figures.txt
TAMRELIN_JOBS=$(($(nproc) / 3 + 1)) \
  fuzz/run.sh --fresh --time "${TAMRELIN_FUZZ_SECONDS:-60}" --summary build/fuzz/figures.txt \
  >build/fuzz.log 2>&1 &
fuzz_pid=$!

echo "== Sanitizer build"
build_tree build/asan -DCMAKE_BUILD_TYPE=Debug -DTAMRELIN_SANITIZE=ON
echo "== Windows build"
build_tree build/windows -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake

# The sanitizer and Windows suites side by side. Their allocation-failure and
# host-fault sweeps leave their counts in build/asan/reliability/ and, for the
# Windows DLL, build/windows/reliability/.
# On a new machine wine makes its prefix on first use; the suite's runs start
# side by side and would race to make it.
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
/usr/lib/wine/wineserver -w || true
tests asan >build/asan/tests.out 2>&1 &
asan_pid=$!
tests windows >build/windows/tests.out 2>&1 &
windows_pid=$!
wait $asan_pid || failed=1
cat build/asan/tests.out
wait $windows_pid || failed=1
cat build/windows/tests.out

# ==== Reliability ============================================================
echo "== Reliability: valgrind"
vg_failed=0
for ((shard = 0; shard < shards; shard++)); do
  vg=0
  wait "${vg_pids[$shard]}" || vg=$?
  [ $vg -ne 0 ] || continue
  log=build/linux/valgrind-$shard.log
  echo "valgrind: shard $shard of $shards failed with $vg (log: $log)"
  grep -E '^==[0-9]+== .*(Invalid|uninitialised|definitely|Mismatched)|FAILED' "$log" |
    head -20 || true
  vg_failed=1
done
if [ $vg_failed -eq 0 ]; then
  echo "valgrind: no errors ($shards shards)"
else
  failed=1
fi

echo "== Reliability: fuzzing"
if wait $fuzz_pid; then
  tail -4 build/fuzz.log
else
  echo "fuzzing failed (log: build/fuzz.log):"; tail -30 build/fuzz.log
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
