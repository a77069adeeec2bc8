# Shared set-up of scripts/test.sh and scripts/run.sh: install what is missing, configure.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

# ccache (when installed): hash paths relative to the tree, so that every clone of it shares one
# cache; room for the three presets.
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"

install_deps() {
  local missing=()
  while read -r pkg; do
    pkg="${pkg%%#*}"; pkg="${pkg//[[:space:]]/}"
    [ -z "$pkg" ] && continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done < "$ROOT/scripts/deps.txt"
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

njobs() { nproc 2>/dev/null || echo 2; }

# The build folder of a preset (as CMakePresets.json names it).
binary_dir() { if [ "$1" = default ]; then echo "$ROOT/build"; else echo "$ROOT/build-$1"; fi; }

# configure <preset> [-DNAME=VALUE...]: runs CMake's configure step only when the build folder has
# none yet, the presets changed since, or a value given differs from the cache (Ninja itself
# configures again when a CMakeLists.txt changes).
configure() {
  local preset="$1"; shift
  local dir cache def name value
  dir=$(binary_dir "$preset")
  cache="$dir/CMakeCache.txt"
  if [ -f "$dir/build.ninja" ] && [ -f "$cache" ] && [ "$cache" -nt "$ROOT/CMakePresets.json" ]; then
    local same=1
    for def in "$@"; do
      def=${def#-D}; name=${def%%=*}; value=${def#*=}
      grep -q -x -E "${name}(:[A-Z]+)?=${value}" "$cache" || same=0
    done
    [ $same -eq 1 ] && return 0
  fi
  cmake --preset "$preset" "$@" >/dev/null
}

configure_build() {   # configure_build <preset> [targets...]
  local preset="$1"; shift
  configure "$preset"
  cmake --build --preset "$preset" -j "$(njobs)" ${1:+--target "$@"}
}
