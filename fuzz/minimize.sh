#!/usr/bin/env bash
# Refreshes the corpus kept in the repository, fuzz/corpus/TARGET: libFuzzer's
# -merge=1 keeps, of the inputs kept so far and those fuzz/run.sh gathered in
# build/fuzz/corpus/TARGET, the fewest that reach what the seeds of the
# repository do not. Inputs over 4 KiB stay out, and so does any that shares a
# run of 96 bytes with a file of the real corpus: what is kept stays small
# enough to review and holds nothing of those files.
#
#   fuzz/minimize.sh [TARGET...]     (after fuzz/run.sh; default: every target)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
. tools/common.sh

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz-reader fuzz-command fuzz-tidy fuzz-host fuzz-convert)
ensure_packages "${TAMRELIN_HOST_PACKAGES[@]}" clang libclang-rt-14-dev python3
tree=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMRELIN_FUZZ=ON \
  >/dev/null
cmake --build "$tree" -j"$(nproc)" --target "${targets[@]}" >/dev/null
corpus_dir=${TAMRELIN_CORPUS_DIR:-$here/../shared/corpus}

for t in "${targets[@]}"; do
  work=$tree/minimize/$t
  rm -rf "$work"
  mkdir -p "$work/seeds" "$work/candidates" "$work/kept"
  for f in examples/*.x fuzz/seeds/* tests/fixtures/fuzz/*; do
    case $f in *-timeout-*|*.md) continue ;; esac
    cp "$f" "$work/seeds/$(basename "$(dirname "$f")")__$(basename "$f")"
  done
  cp "$work/seeds/"* "$work/kept/"
  for d in "fuzz/corpus/$t" "$tree/corpus/$t"; do
    [ -d "$d" ] && find "$d" -type f -size -4097c -exec cp -t "$work/candidates" {} +
  done
  python3 - "$corpus_dir" "$work/candidates" <<'PY'
import os, sys
corpus, candidates = sys.argv[1], sys.argv[2]
RUN, STEP = 64, 32  # every run of RUN + STEP bytes holds one aligned window
windows = set()
if os.path.isdir(corpus):
    for folder, _, names in os.walk(corpus):
        for name in names:
            data = open(os.path.join(folder, name), "rb").read()
            for i in range(0, len(data) - RUN + 1, STEP):
                windows.add(data[i:i + RUN])
for name in os.listdir(candidates):
    path = os.path.join(candidates, name)
    data = open(path, "rb").read()
    if any(data[i:i + RUN] in windows for i in range(len(data) - RUN + 1)):
        os.remove(path)
PY
  echo "$t: $(ls "$work/candidates" | wc -l) candidates"
  max_len=65536
  case $t in fuzz-command|fuzz-host) max_len=16384 ;; esac
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    "$tree/fuzz/$t" -merge=1 -use_counters=0 -close_fd_mask=3 -max_len=$max_len -timeout=10 -rss_limit_mb=2048 \
      "$work/kept" "$work/candidates" >"$work/merge.log" 2>&1 ||
    { tail -n 5 "$work/merge.log"; exit 1; }
  rm -rf "fuzz/corpus/$t"
  mkdir -p "fuzz/corpus/$t"
  for f in "$work/kept"/*; do
    [ -e "$work/seeds/$(basename "$f")" ] || cp "$f" "fuzz/corpus/$t/"
  done
  echo "$t: kept $(ls "fuzz/corpus/$t" | wc -l) inputs, $(du -sk "fuzz/corpus/$t" | cut -f1) KiB"
done
