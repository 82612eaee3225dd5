#!/usr/bin/env bash
# Builds the Linux module and the user-facing tools when needed (the target
# `tools`, in build/run, without the tests and benchmarks), then runs
# tamrelin-host on the given X file:
#   ./run.sh FILE.x [options]
# Everything but the host's own output goes to standard error.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
. tools/common.sh
{
  ensure_packages "${TAMRELIN_HOST_PACKAGES[@]}"
  build_tree build/run -DCMAKE_BUILD_TYPE=Release -DTAMRELIN_TESTS=OFF -DTAMRELIN_BENCH=OFF \
    -- --target tools
} >&2
cd - >/dev/null
exec "$here/build/run/tamrelin-host" "$@"
