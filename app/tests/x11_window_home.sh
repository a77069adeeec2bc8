# Sourced by the window scripts on the fixture's Xvfb: takes "tool crvd_tool dir display_file",
# points DISPLAY at the fixture's server (failing without one) and runs in a fresh private home in dir.
tool=$1 crvd_tool=$2 dir=$3 display_file=$4
source "$(dirname "${BASH_SOURCE[0]}")/../../gui/tests/x11/find_window.sh"
[ -s "$display_file" ] || { echo "no Xvfb display in $display_file" >&2; exit 1; }
export DISPLAY=$(cat "$display_file")
rm -rf "$dir"
mkdir -p "$dir/home" "$dir/run"
chmod 700 "$dir/run"
export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_DATA_HOME="$dir/home/.local/share" XDG_CONFIG_HOME="$dir/home/.config"
export CORVANE_AUDIO_DEVICE=none
cd "$dir"

# start_tool ARGS...: the tool in the background (out.txt, err.txt), ended when the script exits.
start_tool() {
  "$tool" "$@" >out.txt 2>err.txt &
  tool_pid=$!
  trap 'kill "$tool_pid" 2>/dev/null || true' EXIT
}
fail() { echo "$1" >&2; cat err.txt >&2 2>/dev/null || true; exit 1; }
# wait_line TEXT: until the tool prints a line beginning with TEXT (20 s); fails if it ends first.
wait_line() {
  for _ in $(seq 1 400); do
    grep -q "^$1" out.txt 2>/dev/null && return 0
    kill -0 "$tool_pid" 2>/dev/null || fail "the tool ended early"
    sleep 0.05
  done
  fail "no line $1"
}
# wait_frame VIEW: until the tool printed the view's frame; sets fx fy fw fh from it.
wait_frame() {
  wait_line "frame $1 "
  read -r _ _ fx fy fw fh < <(grep "^frame $1 " out.txt | tail -n1)
}
# find_window TITLE: the id of the shown window of that title (a regular expression).
find_window() {
  x11_find_window "$1" 20 || fail "no window titled $1"
}
# finish_tool [WHY]: waits for the tool; fails with WHY unless it ended with 0.
finish_tool() {
  local code
  set +e
  wait "$tool_pid"
  code=$?
  set -e
  trap - EXIT
  cat err.txt >&2
  [ "$code" = 0 ] || { echo "${1:-the tool failed} (exit $code)" >&2; exit 1; }
}
# count_pixels PNG GEOMETRY FX: how many pixels of the area (WxH+X+Y) the expression holds for.
count_pixels() {
  convert "$1" -crop "$2" +repage -alpha off -fx "$3" -format '%[fx:round(mean*w*h)]' info:
}
