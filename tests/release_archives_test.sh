#!/usr/bin/env bash
# Uses the release archives of DIST as their users would, each unpacked into a fresh
# folder: the Linux programs with nothing of the build tree around them, the Windows
# files under wine, the module through the Windows test suite of WINDOWS-TREE.
#   tests/release_archives_test.sh DIST WINDOWS-TREE
# Exits non-zero when anything fails.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 DIST WINDOWS-TREE" >&2; exit 2; }
dist=$(realpath "$1")
windows_tree=$(realpath "$2")
source_dir=$(cd "$(dirname "$0")/.." && pwd)
wine=${WINE:-/usr/lib/wine/wine64}
export WINEDEBUG=-all

failed=0
fail() { echo "FAILED: $*"; failed=1; }
pass() { echo "ok: $*"; }

# The version is the one in the names; one release per folder.
sums=("$dist"/tamrelin-*-sha256sums.txt)
[ ${#sums[@]} -eq 1 ] && [ -f "${sums[0]}" ] || { echo "FAILED: no single checksum file in $dist"; exit 1; }
version=${sums[0]##*/tamrelin-}
version=${version%-sha256sums.txt}
zip_file=$dist/tamrelin-$version-windows-x64.zip
tar_file=$dist/tamrelin-$version-linux-x86_64.tar.gz

if (cd "$dist" && sha256sum --quiet -c "${sums[0]##*/}"); then
  pass "checksums of $(awk '{ print $2 }' "${sums[0]}" | tr '\n' ' ')"
else
  fail "checksums"
fi
[ "$(awk '{ print $2 }' "${sums[0]}" | sort | tr '\n' ' ')" = \
  "tamrelin-$version-linux-x86_64.tar.gz tamrelin-$version-windows-x64.zip " ] ||
  fail "the checksum file names other files than the two archives"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/linux" "$work/windows" "$work/input"
tar -C "$work/linux" -xzf "$tar_file"
unzip -q -d "$work/windows" "$zip_file"
lin=$work/linux/tamrelin-$version-linux-x86_64
win=$work/windows/tamrelin-$version-windows-x64
cp "$source_dir/examples/cube.x" "$source_dir/examples/checker.bmp" "$work/input/"

# expect_files DIR FILE...: the archive holds exactly these.
expect_files() {
  local dir=$1
  shift
  local have want
  have=$(cd "$dir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
  want=$(printf '%s\n' "$@" | LC_ALL=C sort | tr '\n' ' ')
  [ "$have" = "$want" ] && pass "${dir##*/} holds $want" || fail "${dir##*/} holds $have, not $want"
}
expect_files "$lin" CHANGELOG.md INSTALL.txt LICENSE THIRD-PARTY-NOTICES.txt tamrelin-host \
  tamrelin-tidy tamrelin-convert tamrelin.so
expect_files "$win" CHANGELOG.txt INSTALL.txt LICENSE.txt THIRD-PARTY-NOTICES.txt \
  tamrelin-tidy.exe tamrelin-convert.exe tamrelin.p

# run DIR COMMAND...: from DIR, with an environment of nothing but a plain PATH.
run() {
  local dir=$1
  shift
  (cd "$dir" && env -i PATH=/usr/bin:/bin HOME="$work" "$@")
}
# wine_run DIR COMMAND...: from DIR under wine, in this user's wine prefix.
wine_run() {
  local dir=$1
  shift
  (cd "$dir" && "$wine" "$@")
}

# ---- Linux --------------------------------------------------------------------
for tool in tamrelin-host tamrelin-tidy tamrelin-convert; do
  said=$(run "$work/input" "$lin/$tool" --version) || true
  [ "$said" = "$tool $version" ] && pass "$tool --version" ||
    fail "$tool --version says '$said', the archive's name $version"
done
if run "$work/input" "$lin/tamrelin-host" cube.x -o cube.glb >"$work/host.log" 2>&1 &&
  [ "$(head -c 4 "$work/input/cube.glb")" = glTF ] &&
  grep -q "24 points" "$work/host.log" && grep -q "checker.bmp" "$work/host.log"; then
  pass "the tarball's tamrelin-host imports cube.x and writes cube.glb"
else
  fail "the tarball's tamrelin-host on cube.x:"; cat "$work/host.log"
fi
if run "$work/input" "$lin/tamrelin-tidy" cube.x -o linux-tidy.x >"$work/tidy.log" 2>&1 &&
  [ "$(head -c 11 "$work/input/linux-tidy.x")" = "xof 0302txt" ]; then
  pass "the tarball's tamrelin-tidy rewrites cube.x"
else
  fail "the tarball's tamrelin-tidy on cube.x:"; cat "$work/tidy.log"
fi
if run "$work/input" "$lin/tamrelin-convert" cube.x -o convert.glb >"$work/convert.log" 2>&1 &&
  [ "$(head -c 4 "$work/input/convert.glb")" = glTF ] &&
  run "$work/input" "$lin/tamrelin-convert" cube.x -o convert.lwo >>"$work/convert.log" 2>&1 &&
  [ "$(head -c 12 "$work/input/convert.lwo" | tail -c 4)" = LWO2 ]; then
  pass "the tarball's tamrelin-convert writes cube.x as a .glb and as an .lwo"
else
  fail "the tarball's tamrelin-convert on cube.x:"; cat "$work/convert.log"
fi
packages=$(sed -n 's/^ *sudo apt-get install //p' "$lin/INSTALL.txt")
[ -n "$packages" ] && pass "INSTALL.txt names the run-time packages: $packages" ||
  fail "INSTALL.txt names no run-time packages"

# ---- Windows, under wine -------------------------------------------------------
said=$(wine_run "$work/input" "$win/tamrelin-tidy.exe" --version | tr -d '\r') || true
[ "$said" = "tamrelin-tidy $version" ] && pass "tamrelin-tidy.exe --version" ||
  fail "tamrelin-tidy.exe --version says '$said', the archive's name $version"
# As when the file is dropped on the program in the Explorer: its full path alone.
if wine_run "$work" "$win/tamrelin-tidy.exe" "Z:$work/input/cube.x" >"$work/tidy.log" 2>&1 &&
  cmp -s "$work/input/cube-tidy.x" "$work/input/linux-tidy.x"; then
  pass "the zip's tamrelin-tidy.exe, given a dropped cube.x, writes cube-tidy.x as the Linux one does"
else
  fail "the zip's tamrelin-tidy.exe on cube.x:"; cat "$work/tidy.log"
fi
if wine_run "$work/input" "$win/tamrelin-convert.exe" cube.x -o convert-win.glb >"$work/convert.log" 2>&1 &&
  cmp -s "$work/input/convert-win.glb" "$work/input/convert.glb" &&
  wine_run "$work/input" "$win/tamrelin-convert.exe" cube.x -o convert-win.lwo >>"$work/convert.log" 2>&1 &&
  cmp -s "$work/input/convert-win.lwo" "$work/input/convert.lwo"; then
  pass "the zip's tamrelin-convert.exe writes cube.x as .glb and .lwo as the Linux one does"
else
  fail "the zip's tamrelin-convert.exe on cube.x:"; cat "$work/convert.log"
fi
# The suite's own tests of the module file and of an import of cube.x, on the zip's module.
if TAMRELIN_TEST_MODULE="Z:$win/tamrelin.p" "$wine" "$windows_tree/tests/tamrelin-tests.exe" \
  --gtest_filter='ModuleBinary.*:ExampleImport.*' >"$work/suite.log" 2>&1 &&
  grep -q "OK \] ModuleBinary.VersionResourceNamesProductAndVersion" "$work/suite.log" &&
  grep -q "OK \] ExampleImport.CubeMakesItsTexturedColouredObject" "$work/suite.log"; then
  pass "the zip's tamrelin.p passes ModuleBinary.* and ExampleImport.* under wine"
else
  fail "the zip's tamrelin.p under the Windows test suite:"; cat "$work/suite.log"
fi
for f in INSTALL.txt LICENSE.txt THIRD-PARTY-NOTICES.txt; do
  grep -q $'\r$' "$win/$f" || fail "$f has no Windows line ends"
done

exit $failed
