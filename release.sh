#!/usr/bin/env bash
# Builds the release archives from fresh trees and writes them under dist/:
#   tamrelin-VERSION-windows-x64.zip      the module, the tidy tool and the converter for Windows
#   tamrelin-VERSION-linux-x86_64.tar.gz  the module, tamrelin-host, tamrelin-tidy and tamrelin-convert
#   tamrelin-VERSION-sha256sums.txt       their SHA-256 sums (sha256sum -c reads it)
# ./release.sh --check then builds everything again in other trees and fails
# unless the archives come out byte for byte the same.
set -euo pipefail
cd "$(dirname "$0")"
. tools/common.sh
ensure_packages "${TAMRELIN_HOST_PACKAGES[@]}" "${TAMRELIN_RELEASE_PACKAGES[@]}"

check=0
case "${1:-}" in
  "") ;;
  --check) check=1 ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "release.sh: warning: uncommitted changes go into these archives" >&2
# Every time written into the archives is the commit's.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C

# build TREE-PREFIX: fresh Linux and Windows trees of the release build, side
# by side: each links alone for a while, and the other fills those cores.
build() {
  rm -rf "$1-linux" "$1-windows"
  build_tree "$1-linux" -DCMAKE_BUILD_TYPE=Release -DTAMRELIN_RELEASE=ON \
    -DTAMRELIN_TESTS=OFF -DTAMRELIN_BENCH=OFF -- --target tamrelin tamrelin-host tamrelin-tidy tamrelin-convert &
  local linux=$!
  build_tree "$1-windows" -DCMAKE_BUILD_TYPE=Release -DTAMRELIN_RELEASE=ON \
    -DTAMRELIN_TESTS=OFF -DTAMRELIN_BENCH=OFF -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -- --target tamrelin tamrelin-tidy tamrelin-convert || { wait $linux; return 1; }
  wait $linux
}

# owner PATH...: the Debian packages the files belong to, one a line.
owner() {
  local p paths=() left=()
  for p in "$@"; do paths+=("$(realpath -m "$p")"); done
  # Packages name their files under /lib or /usr/lib; either may be the real one.
  for p in "${paths[@]}"; do
    case "$p" in /usr/lib/*) paths+=("${p#/usr}") ;; /lib/*) paths+=("/usr$p") ;; esac
  done
  local found
  found=$(dpkg-query -S "${paths[@]}" 2>/dev/null | grep -E '^[^/]+: /' || true)
  for p in "$@"; do
    p=$(realpath -m "$p")
    awk -v a="$p" -v b="${p#/usr}" '{ sub(/^[^\/]*: /, "") } $0 == a || $0 == b { f = 1 } END { exit !f }' \
      <<<"$found" || left+=("$p")
  done
  [ ${#left[@]} -eq 0 ] || { echo "release.sh: no Debian package holds ${left[*]}" >&2; return 1; }
  sed 's/: .*//; s/, /\n/g' <<<"$found" | sed 's/:.*//' | sort -u
}

# depfiles_of TREE OBJECT: the compiler's dependency file of an object a link map names,
# alone or as ARCHIVE(MEMBER); a member is looked for in its own target's folder first.
depfiles_of() {
  local tree=$1 item=$2 member archive found
  case "$item" in
    *"("*")")
      member=${item#*(} member=${member%)} archive=${item%%(*}
      case "$archive" in
        */objects.a) found=$(find "$tree" -path "*/${archive%/objects.a}/*" -name "$member.d") ;;
        *) archive=${archive##*/lib} found=$(find "$tree" -path "*/${archive%.a}.dir/*" -name "$member.d") ;;
      esac
      # A library made of another target's objects (tamrelin_core) has none of its own.
      [ -n "$found" ] || found=$(find "$tree" -name "$member.d")
      echo "$found" ;;
    *) find "$tree" -path "*/$item.d" ;;
  esac
}

# linked_packages TREE FILE: the packages of everything the link of FILE took in (its
# map) and of every header the objects it took in were compiled with: static libraries
# and start files, shared libraries, header-only libraries copied into vendor-include.
linked_packages() {
  local tree=$1 map=$1/$2.map objects=() inputs=() item
  while read -r kind item; do
    case "$kind:$item" in
      member:/*) inputs+=("${item%%(*}") ;;
      member:*) objects+=("$item") ;;
      load:/*.o) inputs+=("$item") ;;
      load:*.o) objects+=("$item") ;;
    esac
  done < <(awk '
    /^Archive member included/ { members = 1; next }
    /^(Discarded input sections|Allocating common symbols|Memory Configuration)/ { members = 0 }
    members && /^[^ \t]/ { print "member", $1 }
    /^LOAD / { print "load", $2 }' "$map")
  local headers
  headers=$(for item in "${objects[@]}"; do
      depfiles_of "$tree" "$item" | xargs cat
    done | tr ' \\' '\n\n' | grep -E '^/.*[^:]$' |
    sed "s|^$(realpath "$tree")/vendor-include/|/usr/include/|" | grep -v "^$PWD/" | sort -u)
  { [ ${#inputs[@]} -eq 0 ] || owner "${inputs[@]}"
    [ -z "$headers" ] || owner $headers
    case "$2" in
      *.p | *.exe) ;;  # Windows system DLLs only; checked below
      *) owner $(ldd "$tree/$2" | awk '/=>/ { print $3 } /^\t\// { print $1 }') ;;
    esac
  } | sort -u
}

# notices PACKAGE...: each package's copyright file as Debian ships it, one copy of each
# text with the packages it covers.
notices() {
  echo "Third-party notices"
  echo
  echo "The programs of this archive hold code of the libraries below: linked in, or"
  echo "compiled in from their headers. Each text is that library's copyright and licence"
  echo "as the Debian package it was built from states it."
  local p sum file
  for sum in $(for p in "$@"; do sha256sum <"/usr/share/doc/$p/copyright"; done | sort -u | cut -c1-64); do
    echo
    echo "==============================================================================="
    for p in "$@"; do
      [ "$(sha256sum <"/usr/share/doc/$p/copyright" | cut -c1-64)" = "$sum" ] || continue
      printf '%s: %s\n' "$p" "$(dpkg-query -W -f='${binary:Summary}' "$p")"
      file=/usr/share/doc/$p/copyright
    done
    echo "==============================================================================="
    echo
    cat "$file"
  done
}

crlf() { sed 's/\r\?$/\r/'; }

# package TREE-PREFIX OUT-DIR: the two archives and the sums.
package() {
  local linux=$1-linux windows=$1-windows out=$2
  local version
  version=$(sed -n 's/^#define TAMRELIN_VERSION "\(.*\)"$/\1/p' "$linux/generated/tamrelin_version.h")
  local stage=$1-stage win=tamrelin-$version-windows-x64 lin=tamrelin-$version-linux-x86_64
  rm -rf "$stage" && mkdir -p "$stage/$win" "$stage/$lin" "$out"
  rm -f "$out/tamrelin-$version-"*

  # Windows: only system DLLs may be imported, or the user lacks one.
  local dll
  for f in tamrelin.p tamrelin-tidy.exe tamrelin-convert.exe; do
    for dll in $(x86_64-w64-mingw32-objdump -p "$windows/$f" | awk '/DLL Name:/ { print tolower($3) }'); do
      case "$dll" in kernel32.dll | user32.dll | msvcrt.dll | advapi32.dll | ntdll.dll) ;;
        *) echo "release.sh: $f imports $dll, which Windows does not have" >&2; return 1 ;;
      esac
    done
    cp "$windows/$f" "$stage/$win/"
  done
  crlf <LICENSE >"$stage/$win/LICENSE.txt"
  sed "s/@VERSION@/$version/g" packaging/INSTALL-windows.txt | crlf >"$stage/$win/INSTALL.txt"
  notices $(for f in tamrelin.p tamrelin-tidy.exe tamrelin-convert.exe; do linked_packages "$windows" "$f"; done |
    sort -u) | crlf >"$stage/$win/THIRD-PARTY-NOTICES.txt"

  # Linux: the packages named for installing are those of the shared libraries loaded.
  local runtime
  for f in tamrelin.so tamrelin-host tamrelin-tidy tamrelin-convert; do
    if ldd "$linux/$f" | grep 'not found'; then return 1; fi
    cp "$linux/$f" "$stage/$lin/"
  done
  runtime=$(cd "$linux" && owner $(ldd tamrelin.so tamrelin-host tamrelin-tidy tamrelin-convert |
    awk '/=>/ { print $3 } /^\t\// { print $1 }') | sort -u | tr '\n' ' ')
  cp LICENSE "$stage/$lin/LICENSE"
  sed -e "s/@VERSION@/$version/g" -e "s/@PACKAGES@/${runtime% }/g" \
    -e "s|@DEBIAN@|$(. /etc/os-release && echo "$PRETTY_NAME")|g" packaging/INSTALL-linux.txt \
    >"$stage/$lin/INSTALL.txt"
  notices $(for f in tamrelin.so tamrelin-host tamrelin-tidy tamrelin-convert; do linked_packages "$linux" "$f"; done |
    sort -u) >"$stage/$lin/THIRD-PARTY-NOTICES.txt"
  cp CHANGELOG.md "$stage/$lin/"
  crlf <CHANGELOG.md >"$stage/$win/CHANGELOG.txt"

  # Fixed modes and times, sorted names, no owners: the same bytes every time.
  find "$stage" -type d -exec chmod 755 {} + -o -type f -exec chmod 644 {} +
  chmod 755 "$stage/$lin/tamrelin-host" "$stage/$lin/tamrelin-tidy" "$stage/$lin/tamrelin-convert"
  find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  local zip_file
  zip_file=$(realpath "$out")/$win.zip
  (cd "$stage" && find "$win" | sort | zip -X -q -9 "$zip_file" -@)
  tar -C "$stage" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    --format=gnu -cf - "$lin" | gzip -n -9 >"$out/$lin.tar.gz"
  (cd "$out" && sha256sum "$win.zip" "$lin.tar.gz" >"tamrelin-$version-sha256sums.txt")
  echo "$out/$win.zip"
  echo "$out/$lin.tar.gz"
  echo "$out/tamrelin-$version-sha256sums.txt"
}

echo "== Release build"
build build/release
package build/release dist

if [ $check -eq 1 ]; then
  # Other trees at other paths: neither place nor time may leak into the files.
  echo "== Second release build, to compare"
  build build/release-again
  package build/release-again build/release-again-dist >/dev/null
  differ=0
  for f in dist/tamrelin-*; do
    cmp -s "$f" "build/release-again-dist/${f#dist/}" || { echo "differs: $f" >&2; differ=1; }
  done
  if [ $differ -eq 1 ]; then
    for d in build/release-stage build/release-again-stage; do
      (cd "$d" && find . -type f -exec sha256sum {} + | sort -k2) >"$d.sums"
    done
    diff build/release-stage.sums build/release-again-stage.sums >&2 || true
    exit 1
  fi
  echo "reproducible: the second build gave the same archives, byte for byte"
fi
