#!/usr/bin/env bash
# The main window on the fixture's Xvfb, through corvane_window: the screen's live view shows the
# live picture (the blank shot: black), and a real pointer click (xdotool) on the first transition
# button makes it the current one (pressed; the second unpressed). Without the server it fails.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/x11_window_home.sh"
"$crvd_tool" new show.crvd
printf '%s\n' 'advance 200' 'frame trans_pop_0' 'frame kam_live_videoview' 'wait 6000' \
  'expect trans_pop_0 valu true' 'expect trans_pop_1 valu false' >click.script
start_tool --doc show.crvd --window main_win --script click.script --backend x11
wait_frame trans_pop_0
bx=$fx by=$fy bw=$fw bh=$fh
wait_frame kam_live_videoview
lx=$fx ly=$fy lw=$fw lh=$fh
wid=$(find_window '^Corvane - show$')
# The views sit below the menu bar: the window's height less the root view's.
menu=22
import -window "$wid" screen.png
# The live view less a 4-pixel margin.
iw=$((lw - 8)) ih=$((lh - 8)) ix=$((lx + 4)) iy=$((ly + menu + 4))
area=$((iw * ih))
black=$(count_pixels screen.png "${iw}x${ih}+${ix}+${iy}" '(0.05 > r) * (0.05 > g) * (0.05 > b)')
echo "live view black: $black of $area"
[ "$black" -ge $((area * 9 / 10)) ] || fail "the live view does not show the live picture"
xdotool mousemove --window "$wid" $((bx + 30)) $((by + menu + bh / 2)) click 1
finish_tool "the click did not make the first button current"
