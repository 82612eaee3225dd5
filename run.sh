#!/usr/bin/env bash
# Builds the Linux module and stand-in host when needed, then runs
# tamrelin-host on the given X file: ./run.sh FILE.x [options]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here"
. tools/common.sh
ensure_packages cmake make g++ libgtest-dev libstb-dev libtinygltf-dev nlohmann-json3-dev libcli11-dev zlib1g-dev >&2
build_tree build/linux -DCMAKE_BUILD_TYPE=Release >&2
cd - >/dev/null
exec "$here/build/linux/tamrelin-host" "$@"
