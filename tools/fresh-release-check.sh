#!/usr/bin/env bash
# Tries the Linux release tarball on a fresh minimal Debian, as a user would: only the
# packages its INSTALL.txt names are installed, then the unpacked programs import, tidy
# and convert examples/cube.x. Needs root and ../shared/tools/fresh-machine.sh, which
# runs in a clean clone of a git checkout: a throw-away one holding the tarball.
#   tools/fresh-release-check.sh [dist/tamrelin-VERSION-linux-x86_64.tar.gz]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tarball=$(realpath "${1:-$(ls "$here"/dist/tamrelin-*-linux-x86_64.tar.gz | tail -1)}")
fresh_machine=${FRESH_MACHINE:-$here/../shared/tools/fresh-machine.sh}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$tarball" "$here/examples/cube.x" "$here/examples/checker.bmp" "$work/"
cat >"$work/try.sh" <<'TRY'
set -euxo pipefail
tar xzf tamrelin-*-linux-x86_64.tar.gz
dir=$(ls -d tamrelin-*-linux-x86_64)
apt-get update -q >/dev/null
apt-get install -y -q $(sed -n 's/^ *sudo apt-get install //p' "$dir/INSTALL.txt")
"$dir/tamrelin-host" --version
"$dir/tamrelin-tidy" --version
"$dir/tamrelin-host" cube.x -o cube.glb --preview cube.png
"$dir/tamrelin-tidy" cube.x -o tidy.x
"$dir/tamrelin-host" tidy.x -o tidy.lwo
[ "$(head -c 4 cube.glb)" = glTF ]
TRY
git -C "$work" init -q
git -C "$work" add -A
git -C "$work" -c user.name=release -c user.email=release@localhost commit -qm "release check"
"$fresh_machine" "$work" 'bash try.sh'
