#!/usr/bin/env bash
# The output settings dialog's layout on the fixture's Xvfb, through corvane_window:
#  - over a new document (one new stream output) the window holds all its views: OK ends inside it;
#  - over four outputs (a movie file, a Windows Media file, a Windows Media stream and a stream),
#    real clicks (xdotool) choose the stream row, then the Windows Media file row: the button row
#    and the preset line read back the same as before each click (no panel drawn over them, no
#    remains left there).
# Without the server it fails.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/x11_window_home.sh"

# 1. A new document.
"$crvd_tool" new new.crvd >/dev/null
printf '%s\n' 'advance 200' 'wait 500' 'advance 200' 'frame output_ok' 'until sent 60000' >new.script
start_tool --doc new.crvd --window outputs --script new.script --backend x11
wait_frame output_ok
wid=$(find_window '^Outputs$')
read -r ww wh < <(xdotool getwindowgeometry "$wid" | awk '/Geometry:/ {split($2, g, "x"); print g[1], g[2]}')
echo "new document: window ${ww}x${wh}, OK at $fx $fy ${fw}x${fh}"
[ $((fy + fh)) -le "$wh" ] || fail "OK ends at $((fy + fh)), below the window's $wh"
[ $((fx + fw)) -le "$ww" ] || fail "OK ends at $((fx + fw)), right of the window's $ww"
touch sent
finish_tool "the tool failed over the new document"
rm -f sent out.txt err.txt

# 2. Four outputs: the tool's show and a stream of the movie file's preset.
"$crvd_tool" show show.crvd media >/dev/null
preset=$(sed -n 's/.*output_type="1"[^>]*output_presetname="\(QuickTime[^"]*\)".*/\1/p' show.crvd | head -n1)
[ -n "$preset" ] || fail "the show has no movie file output"
sed -i "s|</outputs>|<output output_type=\"2\" output_url=\"127.0.0.1\" output_location=\"live.sdp\" output_transport=\"1\" output_enabled=\"1\" output_presetname=\"$preset\" /></outputs>|" show.crvd
[ "$(grep -c '<output ' show.crvd)" = 4 ] || fail "the show does not hold four outputs"
printf '%s\n' 'advance 200' 'wait 500' 'advance 200' 'frame output_advanced_grid' 'frame loc_add_button' \
  'frame encoder_preset' 'until sent 150000' >four.script
start_tool --doc show.crvd --window outputs --script four.script --backend x11
wait_frame output_advanced_grid
gx=$fx gy=$fy gw=$fw gh=$fh
wait_frame loc_add_button
ay=$fy
wait_frame encoder_preset
py=$fy ph=$fh
wid=$(find_window '^Outputs$')
xdotool windowraise "$wid"
read -r ww wh < <(xdotool getwindowgeometry "$wid" | awk '/Geometry:/ {split($2, g, "x"); print g[1], g[2]}')
highlight='(0.1 > r) * (0.4 < g) * (0.55 > g) * (0.75 < b)'
# The selected row's highlight down a column of the grid (the bit rate's, right of its text): the
# row height.
shot() { import -window "$wid" "$1"; }
for _ in $(seq 1 100); do
  shot open.png
  rh=$(count_pixels open.png "1x${gh}+$((gx + gw / 2))+${gy}" "$highlight")
  [ "$rh" -gt 4 ] && break
  sleep 0.1
done
[ "$rh" -gt 4 ] || fail "no row shows selected"
top=$((gy + 20))
echo "rows of $rh pixels from $top, buttons at $ay, preset line at $py"
strip() { convert "$1" -crop "${ww}x$(($2))+0+$3" +repage "$4"; }
# How many pixels two strips do not share.
pixels_changed() { compare -metric AE "$1" "$2" null: 2>&1 || true; }
# choose ROW NAME: a real click on the row; waits until its highlight shows, then reads the window back.
choose() {
  local y=$((top + $1 * rh + rh / 2)) n=0
  xdotool mousemove --window "$wid" $((gx + gw / 2)) "$y" click 1
  for _ in $(seq 1 100); do
    shot "$2.png"
    n=$(count_pixels "$2.png" "1x$((rh - 4))+$((gx + gw / 2))+$((y - rh / 2 + 2))" "$highlight")
    [ "$n" -ge $((rh - 6)) ] && break
    sleep 0.1
  done
  [ "$n" -ge $((rh - 6)) ] || fail "row $1 did not show selected"
  sleep 0.5
  shot "$2.png"
}
strip open.png $((py + ph - ay + 4)) $((ay - 2)) open_rows.png
strip open.png $((py - ay)) $((ay - 2)) open_buttons.png
choose 3 stream
strip stream.png $((py + ph - ay + 4)) $((ay - 2)) stream_rows.png
d=$(pixels_changed open_rows.png stream_rows.png)
echo "the stream row chosen: $d pixels changed over the buttons and the preset line"
[ "$d" = 0 ] || fail "the stream's panel is drawn over the buttons or the preset line"
choose 1 file
strip file.png $((py - ay)) $((ay - 2)) file_buttons.png
d=$(pixels_changed open_buttons.png file_buttons.png)
echo "the file row chosen: $d pixels changed over the buttons"
[ "$d" = 0 ] || fail "remains are left over the buttons"
touch sent
finish_tool "the tool failed over four outputs"
