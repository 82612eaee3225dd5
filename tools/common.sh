# Sourced by run.sh and test.sh: installs what the build needs and configures
# and builds one tree. Not meant to be run on its own.

TAMRELIN_PACKAGES=(cmake make g++ clang libclang-rt-14-dev libgtest-dev googletest
  libbenchmark-dev g++-mingw-w64-x86-64 wine64 libassimp-dev libstb-dev libtinygltf-dev
  nlohmann-json3-dev zlib1g-dev libz-mingw-w64-dev nodejs locales valgrind zip unzip)
# nodejs brings its own npm on these machines; Debian's npm package conflicts with it.

ensure_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
  fi
  case " $* " in *" locales "*) ensure_comma_locale ;; esac
}

# The comma-decimal locale the locale test imports under; that test skips
# itself when the locale cannot be made here.
ensure_comma_locale() {
  locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8' && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "generating locale de_DE.UTF-8"
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "could not generate de_DE.UTF-8" >&2
}

# build_tree DIR [cmake options...]
build_tree() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}
