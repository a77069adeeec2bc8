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
start_tool --doc show.crvd --window main --script keys.script --backend x11
wait_frame kam_live_videoview
lx=$fx ly=$fy lw=$fw lh=$fh
wid=$(find_window '^Corvane - show$')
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
wait_frame kam_recording_led
rx=$fx ry=$fy rw=$fw rh=$fh
import -window "$wid" after.png
# Dark grey pixels (the lamp's face) in the lamp's place, before and after.
lamp() {
  count_pixels "$1" "${rw}x${rh}+${rx}+$((ry + menu))" '(0.15 < r) * (0.45 > r) * (0.15 < g) * (0.45 > g) * (0.15 < b) * (0.45 > b)'
}
lit_before=$(lamp before.png) lit_after=$(lamp after.png)
echo "lamp pixels: $lit_before before, $lit_after after of $((rw * rh))"
[ "$lit_after" -ge $((rw * rh / 2)) ] || fail "the recording lamp is not lit"
[ "$lit_before" -lt $((rw * rh / 4)) ] || fail "the lamp's place was lit before the recording"
# The live view less a 4-pixel margin: green after the Go, red before.
iw=$((lw - 8)) ih=$((lh - 8)) ix=$((lx + 4)) iy=$((ly + menu + 4))
area=$((iw * ih))
colour() { count_pixels "$1" "${iw}x${ih}+${ix}+${iy}" "$2"; }
red=$(colour before.png '(0.8 < r) * (0.2 > g) * (0.2 > b)')
green=$(colour after.png '(0.8 < g) * (0.2 > r) * (0.2 > b)')
echo "live view: red $red before, green $green after, of $area"
[ "$red" -ge $((area * 9 / 10)) ] || fail "the live view did not show the live red"
[ "$green" -ge $((area * 9 / 10)) ] || fail "the live view does not show the incoming green"
finish_tool
[ -s media/show.mov ] || fail "no movie was recorded"
