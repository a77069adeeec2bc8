#!/usr/bin/env bash
# The shot editor's text panel on the fixture's Xvfb, through corvane_window on real clocks over the
# red shot of the tool's show (its title made from the first template). The editor, opened last,
# has the focus. XTest (xdotool) clicks into the title's first line, selects it and types over it:
# the typed line reaches the field and the shot's title (the document saved afterwards), and the
# screen read back (XGetImage, by import) changes in the preview, which held still before, and
# nowhere else but in the field. Without the server it fails.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/x11_window_home.sh"
"$crvd_tool" show show.crvd media >/dev/null
# The tool waits for the typing (typed.flag), then for the screen to be read (read.flag).
printf '%s\n' 'frame kase_veil_text_1' 'frame preview_video_view' 'until typed.flag 60000' \
  'await kase_veil_text_1 text WMWMWM 10000' 'print kase_veil_text_1 text' 'until read.flag 60000' \
  'save typed.crvd' >type.script
start_tool --doc show.crvd --window edit --shot red.png --tab text --script type.script --backend x11 --clock real
wait_frame kase_veil_text_1
tx=$fx ty=$fy tw=$fw th=$fh
wait_frame preview_video_view
px=$fx py=$fy pw=$fw ph=$fh
wid=$(find_window '^Shot: red.png$')
# The views sit below the menu bar.
menu=22
# The preview less a 4-pixel margin, and the field with 3 pixels around it (its focus border).
preview="$((pw - 8))x$((ph - 8))+$((px + 4))+$((py + menu + 4))"
field="$((tx - 3)),$((ty + menu - 3)) $((tx + tw + 2)),$((ty + menu + th + 2))"
# differ A B [AREA]: how many pixels of the area (the whole picture without one) differ.
differ() {
  local a=$1 b=$2
  if [ $# -gt 2 ]; then
    convert "$1" -crop "$3" +repage area_a.png
    convert "$2" -crop "$3" +repage area_b.png
    a=area_a.png b=area_b.png
  fi
  compare -metric AE -fuzz 2% "$a" "$b" null: 2>&1 || true
}
# outside PNG OUT: the picture with the preview and the field blacked out.
outside() {
  convert "$1" -fill black -draw "rectangle $px,$((py + menu)) $((px + pw - 1)),$((py + menu + ph - 1))" \
    -draw "rectangle $field" "$2"
}
# The preview drawing the shot and its title, held still (two readings half a second apart alike).
for _ in $(seq 1 40); do
  sleep 0.5
  import -window "$wid" before.png
  sleep 0.5
  import -window "$wid" still.png
  [ "$(differ before.png still.png)" = 0 ] && break
done
[ "$(differ before.png still.png)" = 0 ] || fail "the editor never holds still"
# The editor opened last: it has the focus (and lies on top; no window manager here to raise it).
[ "$(xdotool getwindowfocus)" = "$wid" ] || fail "the editor does not have the focus"
xdotool mousemove --window "$wid" $((tx + tw / 2)) $((ty + menu + th / 2)) click 1
sleep 0.3
xdotool key ctrl+a
xdotool type --delay 40 WMWMWM
touch typed.flag
wait_line "print kase_veil_text_1 text WMWMWM"
# The preview shows the typed line within 10 s.
changed=0
for _ in $(seq 1 50); do
  import -window "$wid" after.png
  changed=$(differ before.png after.png "$preview")
  [ "$changed" -gt 300 ] && break
  sleep 0.2
done
outside before.png before_out.png
outside after.png after_out.png
elsewhere=$(differ before_out.png after_out.png)
touch read.flag
# The preview still shows the red shot around the title.
red=$(count_pixels after.png "$preview" '(0.8 < r) * (0.2 > g) * (0.2 > b)')
echo "preview pixels changed: $changed, red after: $red of $(((pw - 8) * (ph - 8))); elsewhere: $elsewhere"
[ "$changed" -gt 300 ] || fail "the preview does not show the typed line"
[ "$red" -ge $(((pw - 8) * (ph - 8) / 2)) ] || fail "the preview does not show the shot"
[ "$elsewhere" = 0 ] || fail "the window changed outside the preview and the field"
finish_tool "the typed line did not reach the title"
grep -q 'text="WMWMWM"' typed.crvd || fail "the saved title does not hold the typed line"
