# Sourced by run.sh and test.sh: installs what the build needs and configures
# and builds one tree. Not meant to be run on its own.

TAMRELIN_PACKAGES=(cmake make g++ clang libclang-rt-14-dev libgtest-dev googletest
  libbenchmark-dev g++-mingw-w64-x86-64 wine64 libassimp-dev libstb-dev libtinygltf-dev
  nlohmann-json3-dev zlib1g-dev libz-mingw-w64-dev nodejs locales valgrind)
# nodejs brings its own npm on these machines; Debian's npm package conflicts with it.

ensure_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
}

# build_tree DIR [cmake options...]
build_tree() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}
