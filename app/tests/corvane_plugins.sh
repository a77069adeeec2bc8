#!/usr/bin/env bash
# The program's plug-ins: every plug-in the tree builds into the plug-in folder (the list CMake
# writes from the tree's targets) is built with the program alone, and the program started headless
# opens each of them; the folder holds no plug-in outside the list.
#   corvane_plugins.sh CORVANE BUILD_DIR PLUGIN_LIST WORK_DIR
set -euo pipefail
corvane=$1 build=$2 list=$3 dir=$4
. "$(dirname "$0")/program_home.sh"
program_home "$dir"
unset DISPLAY
status=0
mapfile -t plugins < <(grep . "$list")
[ "${#plugins[@]}" -gt 0 ] || { echo "no plug-ins listed in $list" >&2; exit 1; }
echo "plug-ins: ${plugins[*]}"
# Building the program builds each of them (what scripts/run.sh builds).
inputs=$(ninja -C "$build" -t inputs corvane)
for p in "${plugins[@]}"; do
  grep -qx "bin/urvo_plugins/$p" <<<"$inputs" || { echo "$p is not built with the program" >&2; status=1; }
done
# No plug-in in the folder that the list leaves out.
for f in "$build"/bin/urvo_plugins/*.so; do
  n=$(basename "$f")
  printf '%s\n' "${plugins[@]}" | grep -qx "$n" || { echo "$n is in the plug-in folder but not listed" >&2; status=1; }
done
# The program opens each one.
cd "$dir"
LD_DEBUG=files "$corvane" --backend headless --quit-after-start 2> loaded.txt >/dev/null || {
  echo "the program did not start" >&2; exit 1; }
for p in "${plugins[@]}"; do
  grep -Eq "file=[^ ]*/urvo_plugins/$p " loaded.txt || { echo "$p was not loaded" >&2; status=1; }
done
exit $status
