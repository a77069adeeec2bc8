#!/usr/bin/env bash
# The program on the fixture's Xvfb: the splash shows first (452 x 233), then the main window, found
# by its title with xdotool, shows exactly its backing store (the snapshot it writes and keeps
# running); File > Quit chosen with the pointer (XTest) ends it with exit 0. Without the server it
# fails.
set -euo pipefail
corvane=$1 dir=$2 display_file=$3
[ -s "$display_file" ] || { echo "no Xvfb display in $display_file" >&2; exit 1; }
export DISPLAY=$(cat "$display_file")
. "$(dirname "$0")/program_home.sh"
. "$(dirname "$0")/../../gui/tests/x11/find_window.sh"
program_home "$dir"
cd "$dir"
"$corvane" --backend x11 --snapshot store.png >corvane.log 2>&1 &
pid=$!
cleanup() { kill "$pid" 2>/dev/null || true; }
trap cleanup EXIT
splash=0
deadline=$((SECONDS + 60))
while [ $SECONDS -lt $deadline ]; do
  if [ $splash = 0 ] && xwininfo -root -children 2>/dev/null | grep -q ' 452x233+'; then splash=1; fi
  [ -s store.png ] && break
  kill -0 "$pid" 2>/dev/null || { echo "the program ended early" >&2; cat corvane.log >&2; exit 1; }
  sleep 0.01
done
[ -s store.png ] || { echo "no backing store written" >&2; exit 1; }
[ $splash = 1 ] || { echo "no splash was seen before the main window" >&2; exit 1; }
wid=$(x11_find_window '^Corvane - Untitled 1$') || true
[ -n "$wid" ] || { echo "main window not found" >&2; exit 1; }
import -window "$wid" screen.png
[ "$(identify -format '%wx%h' screen.png)" = "$(identify -format '%wx%h' store.png)" ] ||
  { echo "sizes differ: $(identify -format '%wx%h' screen.png) vs $(identify -format '%wx%h' store.png)" >&2; exit 1; }
diff=$(compare -metric AE store.png screen.png null: 2>&1 || true)
echo "pixels differing: $diff"
total=$(identify -format '%[fx:w*h]' store.png)
[ "${diff%%.*}" -le $((total / 200)) ] || { echo "the screen differs from the backing store" >&2; exit 1; }
# File > Quit with the pointer: the menu title, then its last item.
xdotool mousemove --window "$wid" 22 10 click 1
sleep 0.3
xdotool mousemove --window "$wid" 40 239 click 1
for _ in $(seq 1 200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
if kill -0 "$pid" 2>/dev/null; then echo "File > Quit did not quit" >&2; exit 1; fi
trap - EXIT
wait "$pid"
