#!/usr/bin/env bash
# Builds everything (Linux, sanitizers, Windows) and runs every test, natively
# and under wine. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")"
. tools/common.sh
ensure_packages "${TAMRELIN_PACKAGES[@]}"
# The glTF validator the output tests run, from the npm registry, pinned by its lockfile.
[ -d tools/gltf-validator/node_modules ] ||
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
exit $failed
