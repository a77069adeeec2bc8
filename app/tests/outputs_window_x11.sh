#!/usr/bin/env bash
# The output settings dialog on the fixture's Xvfb, through corvane_window over the tool's show
# (three outputs, the first selected): XTest (xdotool) clicks Add, opens the preset popup and
# clicks a preset in its menu, then OK; the document the tool saves after the dialog closed holds
# the three outputs as they were and the added one with that preset. Without the server it fails.
set -euo pipefail
check=$(dirname "${BASH_SOURCE[0]}")/outputs_window_x11_check.py
source "$(dirname "${BASH_SOURCE[0]}")/x11_window_home.sh"
"$crvd_tool" show show.crvd media >/dev/null
preset='QuickTime HD 720 (1280x720)'
# The frames and the preset's place in the menu first; the tool then takes the input until the
# script says it sent it, and saves the document.
printf '%s\n' 'advance 200' 'frame output_advanced_grid' 'frame loc_add_button' 'frame encoder_preset' \
  'frame output_ok' "item encoder_preset $preset" 'until sent 60000' 'save saved.crvd' >outputs.script
start_tool --doc show.crvd --window outputs --script outputs.script --backend x11
wait_frame output_advanced_grid
gx=$fx gy=$fy gw=$fw gh=$fh
wait_frame loc_add_button
ax=$fx ay=$fy aw=$fw ah=$fh
wait_frame encoder_preset
px=$fx py=$fy pw=$fw ph=$fh
wait_frame output_ok
ox=$fx oy=$fy ow=$fw oh=$fh
wait_line "item encoder_preset $preset "
read -r ix iy iw ih < <(grep "^item encoder_preset " out.txt | awk '{print $(NF-3), $(NF-2), $(NF-1), $NF}')
wid=$(find_window '^Outputs$')
# The dialog opens over the main window; without a window manager it is raised and focused here.
xdotool windowraise "$wid"
xdotool windowfocus "$wid" || true
# The selection's highlight in the upper half of the grid (the dialog has no menu bar).
selected_above() {
  import -window "$wid" "$1"
  count_pixels "$1" "${gw}x$((gh / 2))+${gx}+${gy}" '(0.1 > r) * (0.4 < g) * (0.55 > g) * (0.75 < b)'
}
half=$((gw * gh / 2))
# Shown once the window has drawn.
for _ in $(seq 1 100); do
  before=$(selected_above before.png)
  [ "$before" -ge $((half / 4)) ] && break
  sleep 0.1
done
echo "selection in the grid's upper half: $before of $half"
[ "$before" -ge $((half / 4)) ] || fail "the first output is not shown selected"
xdotool mousemove --window "$wid" $((ax + aw / 2)) $((ay + ah / 2)) click 1
# The added output is selected: the highlight leaves the first row.
for _ in $(seq 1 100); do
  after=$(selected_above added.png)
  [ "$after" -lt $((half / 20)) ] && break
  sleep 0.1
done
echo "after Add: $after"
[ "$after" -lt $((half / 20)) ] || fail "Add did not select a new output"
# The popup's menu is an override-redirect window at the popup's bottom left.
read -r wx wy < <(xdotool getwindowgeometry "$wid" | awk '/Position:/ {split($2, p, ","); print p[1], p[2]}')
xdotool mousemove --window "$wid" $((px + pw / 2)) $((py + ph / 2)) click 1
menu=
for _ in $(seq 1 100); do
  menu=$(xwininfo -root -children | grep -E "\+$((wx + px))\+$((wy + py + ph)) *$" || true)
  [ -n "$menu" ] && break
  sleep 0.1
done
[ -n "$menu" ] || fail "the preset menu did not open"
xdotool mousemove --window "$wid" $((ix + iw / 2)) $((iy + ih / 2)) click 1
xdotool mousemove --window "$wid" $((ox + ow / 2)) $((oy + oh / 2)) click 1
for _ in $(seq 1 100); do
  xdotool search --onlyvisible --name '^Outputs$' >/dev/null 2>&1 || break
  sleep 0.1
done
! xdotool search --onlyvisible --name '^Outputs$' >/dev/null 2>&1 || fail "OK did not close the dialog"
touch sent
finish_tool "the tool did not save the document"
python3 "$check" show.crvd saved.crvd "$preset"
