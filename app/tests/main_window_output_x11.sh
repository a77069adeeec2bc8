#!/usr/bin/env bash
# The main window's outputs on the fixture's Xvfb, through corvane_window over the tool's show (live
# red, green previewed, Autolive off): XTest (xdotool) picks Output > Start Recording by its
# mnemonics and presses the Go key (F12); the screen read back (XGetImage, by import) shows the
# recording lamp lit where it was not, and the live view in green. Without the server it fails.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/x11_window_home.sh"
"$crvd_tool" show show.crvd media >/dev/null
# The keys arrive during the first wait; the clocks then run a second; the lamp's frame is printed
# once the recording runs and the screen is read during the last wait.
printf '%s\n' 'advance 300' 'command cmd_toggle_autolive' 'key F5' 'advance 300' 'frame kam_live_videoview' \
  'wait 6000' 'advance 1000' 'expect kam_recording_led visi true' 'frame kam_recording_led' 'wait 4000' >keys.script
"$tool" --doc show.crvd --window main --script keys.script --backend x11 >out.txt 2>err.txt &
pid=$!
cleanup() { kill "$pid" 2>/dev/null || true; }
trap cleanup EXIT
fail() { echo "$1" >&2; cat err.txt >&2; exit 1; }
wait_line() {
  for _ in $(seq 1 400); do
    grep -q "^frame $1" out.txt 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || fail "the tool ended early"
    sleep 0.05
  done
  fail "no frame of $1"
}
wait_line kam_live_videoview
read -r _ _ lx ly lw lh < <(grep '^frame kam_live_videoview' out.txt)
wid=$(timeout 10 xdotool search --sync --onlyvisible --name '^Corvane - show$' | head -n1)
[ -n "$wid" ] || fail "main window not found"
# The views sit below the menu bar.
menu=22
import -window "$wid" before.png
xdotool windowfocus --sync "$wid" 2>/dev/null || true
sleep 0.3
xdotool key alt+o
sleep 0.4
xdotool key r
sleep 0.4
xdotool key F12
wait_line kam_recording_led
read -r _ _ rx ry rw rh < <(grep '^frame kam_recording_led' out.txt)
import -window "$wid" after.png
# Dark grey pixels (the lamp's face) in the lamp's place, before and after.
lamp() {
  convert "$1" -crop "${rw}x${rh}+${rx}+$((ry + menu))" +repage -alpha off \
    -fx '(0.15 < r) * (0.45 > r) * (0.15 < g) * (0.45 > g) * (0.15 < b) * (0.45 > b)' -format '%[fx:round(mean*w*h)]' info:
}
lit_before=$(lamp before.png) lit_after=$(lamp after.png)
echo "lamp pixels: $lit_before before, $lit_after after of $((rw * rh))"
[ "$lit_after" -ge $((rw * rh / 2)) ] || fail "the recording lamp is not lit"
[ "$lit_before" -lt $((rw * rh / 4)) ] || fail "the lamp's place was lit before the recording"
# The live view less a 4-pixel margin: green after the Go, red before.
iw=$((lw - 8)) ih=$((lh - 8)) ix=$((lx + 4)) iy=$((ly + menu + 4))
area=$((iw * ih))
colour() {
  convert "$1" -crop "${iw}x${ih}+${ix}+${iy}" +repage -alpha off -fx "$2" -format '%[fx:round(mean*w*h)]' info:
}
red=$(colour before.png '(0.8 < r) * (0.2 > g) * (0.2 > b)')
green=$(colour after.png '(0.8 < g) * (0.2 > r) * (0.2 > b)')
echo "live view: red $red before, green $green after, of $area"
[ "$red" -ge $((area * 9 / 10)) ] || fail "the live view did not show the live red"
[ "$green" -ge $((area * 9 / 10)) ] || fail "the live view does not show the incoming green"
set +e
wait "$pid"
code=$?
set -e
trap - EXIT
cat err.txt >&2
[ "$code" = 0 ] || { echo "the tool failed (exit $code)" >&2; exit 1; }
[ -s media/show.mov ] || fail "no movie was recorded"
