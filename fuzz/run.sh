#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, in build/fuzz) and runs them side by side.
#
#   fuzz/run.sh                  run every target until interrupted (Ctrl-C)
#   fuzz/run.sh --time 3600      run each for an hour
#   fuzz/run.sh --time 60 fuzz-reader
#   fuzz/run.sh --summary FILE   also write "fuzz: ..." figures to FILE
#   fuzz/run.sh --fresh ...      start from the seeds alone (what test.sh does:
#                                a short run would spend itself replaying a big corpus)
#
# Every run also starts from the minimized corpus kept in fuzz/corpus/TARGET
# (fuzz/minimize.sh refreshes it from a long run).
# New inputs gather in build/fuzz/corpus/TARGET and are seeds for the next run;
# findings land in build/fuzz/findings/RUN/ (logs in build/fuzz/logs/RUN/) and
# make the script exit non-zero.
# Every finding becomes a fixture in tests/fixtures/fuzz/ (see the README there).
# fuzz/coverage.sh then gives the source coverage of the module those inputs reach.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
. tools/common.sh

seconds=0
summary=""
fresh=0
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --time) seconds=$2; shift 2 ;;
    --summary) summary=$2; shift 2 ;;
    --fresh) fresh=1; shift ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(fuzz-reader fuzz-command fuzz-tidy fuzz-host fuzz-convert)

ensure_packages "${TAMRELIN_HOST_PACKAGES[@]}" clang libclang-rt-14-dev
tree=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMRELIN_FUZZ=ON \
  >/dev/null
cmake --build "$tree" -j"${TAMRELIN_JOBS:-$(nproc)}" --target "${targets[@]}"

# Seeds: the real files (linked, never copied), the examples, our own seeds and
# every input that once failed.
corpus_dir=${TAMRELIN_CORPUS_DIR:-$here/../shared/corpus}
seeds=$tree/seeds
rm -rf "$seeds"
run=$(date -u +%Y%m%d-%H%M%S)
findings=$tree/findings/$run
logs=$tree/logs/$run
mkdir -p "$seeds" "$findings" "$logs"
for f in "$corpus_dir"/*.x examples/*.x fuzz/seeds/* tests/fixtures/fuzz/*; do
  [ -f "$f" ] || continue
  # A slow input slows every mutation of it; the regression test replays it.
  case $f in *-timeout-*|*.md) continue ;; esac
  ln -sf "$(cd "$(dirname "$f")" && pwd)/$(basename "$f")" "$seeds/$(basename "$(dirname "$f")")__$(basename "$f")"
done

corpus=$tree/corpus
if [ $fresh -eq 1 ]; then
  corpus=$tree/corpus-fresh
  rm -rf "$corpus"
fi
pids=()
for t in "${targets[@]}"; do
  # The whole command runs the stand-in host, whose surface lookups grow with
  # the square of the material count: shorter inputs keep it at the module's pace.
  max_len=65536
  case $t in fuzz-command|fuzz-host) max_len=16384 ;; esac
  # tamrelin-host prints as it runs; libFuzzer's lines and the sanitizers'
  # reports still reach the log.
  quiet=()
  [ "$t" != fuzz-host ] || quiet=(-close_fd_mask=3)
  mkdir -p "$corpus/$t"
  kept=()
  [ ! -d "fuzz/corpus/$t" ] || kept=("fuzz/corpus/$t")
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$tree/fuzz/$t" "$corpus/$t" "$seeds" "${kept[@]}" -dict=fuzz/x.dict \
      -max_total_time="$seconds" -max_len=$max_len -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$findings/$t-" "${quiet[@]}" \
      >"$logs/$t.log" 2>&1 &
  pids+=($!)
done

# Ctrl-C stops the fuzzers (they print their statistics); the figures follow.
interrupted=0
trap 'interrupted=1' INT
failed=0
for i in "${!targets[@]}"; do
  while :; do
    status=0
    wait "${pids[$i]}" || status=$?
    kill -0 "${pids[$i]}" 2>/dev/null || break
  done
  [ $status -eq 0 ] || [ $interrupted -eq 1 ] || failed=1
done
trap - INT

total_runs=0
found_total=0
for t in "${targets[@]}"; do
  log=$logs/$t.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n1 | cut -d' ' -f2)
  units=$(find "$corpus/$t" -type f | wc -l)
  found=$(find "$findings" -name "$t-*" -type f | wc -l)
  echo "$t: ${runs:-0} execs in ${secs:-?} s, coverage ${cov:-?} edges / ${ft:-?} features, corpus $units inputs, $found findings"
  if [ "$found" -gt 0 ]; then
    find "$findings" -name "$t-*" -type f -printf '  finding: %p\n'
    grep -m1 -E 'ERROR|SUMMARY|fuzz-(reader|command|tidy|host|convert):' "$log" | sed 's/^/  /' || true
  fi
  total_runs=$((total_runs + ${runs:-0}))
  found_total=$((found_total + found))
  [ -n "$runs" ] || failed=1
done
line="fuzz: ${#targets[@]} targets, $total_runs execs, $found_total findings"
[ -z "$summary" ] || echo "$line" >"$summary"
echo "$line"
[ "$found_total" -eq 0 ] && [ "$failed" -eq 0 ]
