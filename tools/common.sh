# Sourced by run.sh, test.sh and the other scripts: installs what the build
# needs and configures and builds one tree. Not meant to be run on its own.

# What ./run.sh needs: the Linux module and tamrelin-host, nothing more.
TAMRELIN_HOST_PACKAGES=(
  cmake make g++
  libstb-dev libtinygltf-dev nlohmann-json3-dev libcli11-dev zlib1g-dev libjpeg-dev libsquish-dev
)
# What ./test.sh needs on top: the tests, the sanitizer and fuzz builds (clang),
# the Windows build and wine, the benchmarks, the glTF validator (nodejs; npm
# is seen to apart, see ensure_npm) and the reliability stage.
TAMRELIN_TEST_PACKAGES=(
  libgtest-dev googletest libassimp-dev assimp-utils libbenchmark-dev
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64
  nodejs locales valgrind
  unzip
)
# What ./release.sh needs on top of the host's: the Windows build, the zip
# archiver, and git for the commit's time.
TAMRELIN_RELEASE_PACKAGES=(g++-mingw-w64-x86-64 libz-mingw-w64-dev zip git)

# as_root COMMAND...: runs it as root, through sudo when this user is not root.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    return 127
  fi
}

# After a failed sudo: it may be sudo itself that refused.
tamrelin_root_hint() {
  [ "$(id -u)" -eq 0 ] ||
    echo "Installing needs root: run as root, or as a user sudo lets run apt-get." >&2
}

tamrelin_apt_updated=0
# ensure_packages PACKAGE...: installs those of the Debian packages that are
# not installed yet. Waits for another apt or dpkg to finish; a failed install
# ends the script with apt's status.
ensure_packages() {
  local missing=() p status
  # One dpkg-query for all: a second run starts at once.
  local installed=""
  installed=$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null |
    awk '$NF == "installed" && $(NF-1) == "ok" { print $1 }') || true
  for p in "$@"; do
    grep -qx -- "$p" <<<"$installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
      echo "error: these Debian packages are missing: ${missing[*]}" >&2
      echo "Installing them needs root, and this user is not root and has no sudo." >&2
      echo "As root, run: apt-get install ${missing[*]}" >&2
      exit 1
    fi
    echo "installing: ${missing[*]}" >&2
    local apt=(env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=300)
    if [ $tamrelin_apt_updated -eq 0 ]; then
      as_root "${apt[@]}" update || {
        status=$?
        echo "error: apt-get update failed (status $status)" >&2
        tamrelin_root_hint
        exit $status
      }
      tamrelin_apt_updated=1
    fi
    as_root "${apt[@]}" install -y --no-install-recommends "${missing[@]}" || {
      status=$?
      echo "error: apt-get install ${missing[*]} failed (status $status)" >&2
      tamrelin_root_hint
      exit $status
    }
  fi
  case " $* " in *" locales "*) ensure_comma_locale ;; esac
}

# npm, for the glTF validator: a nodejs from elsewhere brings its own (and
# conflicts with Debian's npm package); Debian's nodejs does not.
ensure_npm() {
  command -v npm >/dev/null || ensure_packages npm
}

# The comma-decimal locale the locale test imports under; that test skips
# itself when the locale cannot be made here.
ensure_comma_locale() {
  locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8' && return 0
  echo "generating locale de_DE.UTF-8" >&2
  as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "could not generate de_DE.UTF-8" >&2
}

# build_tree DIR [cmake options...] [-- cmake --build options...]
# Configures DIR only when its last configure with these options did not
# succeed (the build itself re-runs the configure step when a CMakeLists.txt
# changed), then builds it, with TAMRELIN_JOBS parallel jobs (default: one a CPU).
build_tree() {
  local dir=$1 configure=() build=()
  shift
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do configure+=("$1"); shift; done
  [ $# -eq 0 ] || { shift; build=("$@"); }
  local stamp="$dir/tamrelin-configure-options" wanted
  wanted=$(printf '%s\n' "${configure[@]}")
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted" ]; then
    rm -f "$stamp"
    cmake -S . -B "$dir" "${configure[@]}" >/dev/null
    printf '%s\n' "$wanted" >"$stamp"
  fi
  cmake --build "$dir" -j"${TAMRELIN_JOBS:-$(nproc)}" "${build[@]}"
}
