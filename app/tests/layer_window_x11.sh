#!/usr/bin/env bash
# A layer window on the fixture's Xvfb, through corvane_window: a real pointer click (xdotool) on
# the body of the text layer's button switches the list to the text layer (its button selected,
# the window titled by the layer). Without the server it fails.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/x11_window_home.sh"
"$crvd_tool" new show.crvd
printf '%s\n' 'advance 200' 'frame kam_layer_text' 'wait 6000' \
  'expect kam_layer_text sele 1' 'expect kam_layer_normal sele 0' >click.script
start_tool --doc show.crvd --window layer --script click.script --backend x11
wait_frame kam_layer_text
bx=$fx by=$fy bw=$fw bh=$fh
wid=$(find_window '^Normal Layer$')
# The layer window opens over the main window; without a window manager it is raised and
# focused here.
xdotool windowraise "$wid"
xdotool windowfocus "$wid" || true
sleep 1
# The body of the button, right of its 16-pixel part (the window has no menu bar).
xdotool mousemove --window "$wid" $((bx + bw - 6)) $((by + bh / 2)) click 1
for _ in $(seq 1 100); do
  xdotool search --onlyvisible --name '^Text Layer$' >/dev/null 2>&1 && break
  sleep 0.05
done
xdotool search --onlyvisible --name '^Text Layer$' >/dev/null || fail "the window was not retitled"
finish_tool "the click did not switch to the text layer"
