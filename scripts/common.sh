# Shared by the scripts: install what is missing, configure and build.
# Sourced, not run.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc 2>/dev/null || echo 2)"

PACKAGES=(
  build-essential cmake pkg-config
  # Ninja walks the ~200 targets in a fraction of a second where make takes
  # minutes of dependency checks, and keeps every core busy across targets.
  ninja-build
  qtbase5-dev qtbase5-dev-tools libqt5serialport5-dev
  libqcustomplot-dev libssl-dev libbenchmark-dev
  clang libclang-rt-14-dev lld
  # The translations are compiled at build time.
  qttools5-dev qttools5-dev-tools
  # The window-size tests start X servers of their own.
  xvfb
  # The window benchmarks, which ./scripts/run --build-only builds too, press
  # keys through XTEST.
  libxcb1-dev libxcb-xtest0-dev
  # A test starts a session bus of its own with the accessibility bridge on.
  dbus at-spi2-core
  # A compiler cache: a build in a fresh clone compiles only the files that
  # changed since an earlier build on the same machine (see configure_build).
  ccache
)

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"
  elif command -v sudo >/dev/null 2>&1; then sudo "$@"
  else echo "Need root (or sudo) to run: $*" >&2; return 1
  fi
}

install_deps() {
  local missing=()
  for p in "${PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# configure_build DIR [cmake args...]
configure_build() {
  local dir="$1"; shift
  # A tree configured for make cannot switch generator: it is built afresh.
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    # Paths below the clone are hashed relative to it, so that another clone
    # (CI's fresh one) finds what an earlier clone compiled. The compiled
    # Qt headers' files are cached too, with what ccache must then overlook.
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
    if [ -z "${CCACHE_SLOPPINESS:-}" ] && [ -z "$(ccache -k sloppiness 2>/dev/null)" ]; then
      export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    fi
  fi
  cmake -S "$ROOT" -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
}

# The build users get, which ./scripts/run, ./scripts/bench and
# ./scripts/screenshots share: Release, with the system's default compiler
# (or the one CXX names) and without the shared header of Qt, so that a file
# that does not include what it uses fails here as it would for a user.
RELEASE_BUILD="$ROOT/build/release"
configure_release() {
  configure_build "$RELEASE_BUILD" -DCMAKE_BUILD_TYPE=Release -DBMS_PCH=OFF "$@"
}
