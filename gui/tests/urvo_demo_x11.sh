#!/usr/bin/env bash
# The demo under the fixture's Xvfb with the X11 back-end forced: its main window on the screen is
# its backing store (a screenshot compared with the store it writes), and Control+Q typed by
# xdotool quits it (exit 0). Without the server it fails.
set -euo pipefail
demo=$1 dir=$2 display_file=$3
[ -s "$display_file" ] || { echo "no Xvfb display in $display_file" >&2; exit 1; }
export DISPLAY=$(cat "$display_file")
. "$(dirname "$0")/x11/find_window.sh"
mkdir -p "$dir"
rm -f "$dir/store.png" "$dir/screen.png"
"$demo" --backend x11 --size 800x560 --store "$dir/store.png" >"$dir/demo.log" 2>&1 &
pid=$!
cleanup() { kill "$pid" 2>/dev/null || true; }
trap cleanup EXIT
for _ in $(seq 1 200); do
  [ -s "$dir/store.png" ] && break
  kill -0 "$pid" 2>/dev/null || { echo "the demo ended early" >&2; cat "$dir/demo.log" >&2; exit 1; }
  sleep 0.05
done
[ -s "$dir/store.png" ] || { echo "no backing store written" >&2; exit 1; }
wid=$(x11_find_window '^urvo demo$') || true
[ -n "$wid" ] || { echo "main window not found" >&2; exit 1; }
# The store is what the window shows: the screenshot equals it (a few pixels of slack).
import -window "$wid" "$dir/screen.png"
[ "$(identify -format '%wx%h' "$dir/screen.png")" = "$(identify -format '%wx%h' "$dir/store.png")" ] ||
  { echo "sizes differ: $(identify -format '%wx%h' "$dir/screen.png") vs $(identify -format '%wx%h' "$dir/store.png")" >&2; exit 1; }
diff=$(compare -metric AE "$dir/store.png" "$dir/screen.png" null: 2>&1 || true)
echo "pixels differing: $diff"
total=$(identify -format '%[fx:w*h]' "$dir/store.png")
[ "${diff%%.*}" -le $((total / 200)) ] || { echo "the screen differs from the backing store" >&2; exit 1; }
# Driven by the keyboard: Control+O (the menu's hot key) opens the file panel, a window of its own.
xdotool mousemove --window "$wid" 120 120
xdotool windowfocus --sync "$wid" || true
xdotool key --clearmodifiers ctrl+o
x11_find_window '^Open File$' >/dev/null ||
  { echo "the file panel did not open" >&2; exit 1; }
kill "$pid"
wait "$pid" 2>/dev/null || true

# A second run: Control+Q quits through the menu's hot key (exit 0).
rm -f "$dir/store.png"
"$demo" --backend x11 --size 800x560 --store "$dir/store.png" >>"$dir/demo.log" 2>&1 &
pid=$!
for _ in $(seq 1 200); do
  [ -s "$dir/store.png" ] && break
  sleep 0.05
done
wid=$(x11_find_window '^urvo demo$') || true
xdotool windowfocus --sync "$wid" || true
xdotool key --clearmodifiers ctrl+q
for _ in $(seq 1 200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
if kill -0 "$pid" 2>/dev/null; then echo "Control+Q did not quit" >&2; exit 1; fi
trap - EXIT
wait "$pid"
