#!/usr/bin/env bash
# The shot editor on the fixture's Xvfb, through corvane_window over a shot of a grey picture with a
# tone on its audio layer: XTest (xdotool) picks the Audio tab and the "Time and Audio" panel and
# drags the volume slider with the button held, the pointer leaving the slider and the window and
# released outside it level with the slider's middle. The slider and the tone's channel
# (in the document saved afterwards) hold about half the volume; the screen read back (XGetImage,
# by import) equals the window's backing store. Without the server it fails.
set -euo pipefail
template=$5
source "$(dirname "${BASH_SOURCE[0]}")/x11_window_home.sh"
convert -size 160x120 xc:'rgb(128,128,128)' grey.png
ffmpeg -v error -f lavfi -i sine=frequency=440:duration=4 -ac 2 tone.wav
sed "s|@MEDIA@|$PWD|g" "$template" >doc.crvd
"$crvd_tool" info doc.crvd | grep -q ' Tone$' || fail "the document has no shot Tone"
# The shell's steps are awaited through files; the frames are printed once their tab is in front.
printf '%s\n' 'advance 200' 'frame kase_layer_audio' 'until audio.sent 30000' \
  'await kase_layer_audio sele true 5000' 'frame edit_tab' 'until panel.sent 30000' \
  'await edit_tab cTab 4 5000' 'expect kase_playback_audio_flow ghst false' 'await kase_audio_slider valu 0 5000' \
  'frame kase_audio_slider' 'until drag.sent 30000' 'await kase_audio_slider trkE true 10000' 'wait 300' \
  'save after.crvd' 'snapshot store.png' 'print kase_audio_slider valu' 'until screen.sent 30000' >drag.script
start_tool --doc doc.crvd --window edit --shot Tone --script drag.script --backend x11
wait_frame kase_layer_audio
wid=$(find_window '^Shot: Tone$')
# The editor opens over the main window; without a window manager it is raised and focused here.
xdotool windowraise "$wid"
xdotool windowfocus "$wid" || true
sleep 0.5
# The views sit below the menu bar. The tab's body, right of its check part.
menu=22
xdotool mousemove --window "$wid" $((fx + fw - 20)) $((fy + menu + fh / 2)) click 1
touch audio.sent
# The panel tabs: "Media" in front, "Time and Audio" after it on the strip (24 high) at the top.
wait_frame edit_tab
xdotool mousemove --window "$wid" $((fx + 110)) $((fy + menu + 12)) click 1
touch panel.sent
wait_frame kase_audio_slider
sx=$((fx + fw / 2)) sy=$((fy + menu)) sh=$fh
eval "$(xdotool getwindowgeometry --shell "$wid")"
wx=$X wy=$Y ww=$WIDTH wh=$HEIGHT
# Pressed on the thumb at the top (full volume), down the slider, beside it in the window, below the
# window, then level with the slider's middle right of the window; released there, outside.
xdotool mousemove --window "$wid" "$sx" $((sy + 4)) mousedown 1
sleep 0.2
for y in $((sy + sh / 4)) $((sy + sh / 2)) $((sy + sh * 3 / 4)); do
  xdotool mousemove --window "$wid" "$sx" "$y"
  sleep 0.1
done
xdotool mousemove --window "$wid" $((sx + 80)) $((sy + sh / 4))
sleep 0.1
xdotool mousemove $((wx + sx)) $((wy + wh + 60))
sleep 0.1
xdotool mousemove $((wx + ww + 40)) $((wy + sy + sh / 2))
sleep 0.1
xdotool mouseup 1
touch drag.sent
wait_line 'print kase_audio_slider valu '
value=$(awk '$1 == "print" && $2 == "kase_audio_slider" { print $4 }' out.txt)
import -window "$wid" screen.png
touch screen.sent
finish_tool "the drag was not seen through"
echo "slider: $value"
awk -v v="$value" 'BEGIN { exit !(v > 0.35 && v < 0.65) }' || fail "the slider is not near its middle: $value"
# The tone's channel holds the volume the slider shows (slider 0 is full volume); no other channel
# took one.
volume=$(grep 'unique_id="corvane#2_tone.wav"' after.crvd | sed -n 's/.* audio_volume="\([^"]*\)".*/\1/p')
echo "tone volume: ${volume:-none}"
awk -v v="$value" -v a="${volume:-2}" 'BEGIN { d = a - (1 - v); exit !(d < 0.001 && d > -0.001) }' ||
  fail "the tone's channel does not hold the slider's volume"
[ "$(grep -c audio_volume after.crvd)" = 1 ] || fail "another channel took a volume"
# The client area (below the menu bar) as the server shows it and as the window drew it.
client="${ww}x$((wh - menu))+0+$menu"
convert store.png -crop "$client" +repage -alpha off store_client.png
convert screen.png -crop "$client" +repage -alpha off screen_client.png
differ=$(compare -metric AE store_client.png screen_client.png null: 2>&1 || true)
echo "pixels differing from the backing store: $differ of $((ww * (wh - menu)))"
[ "$differ" -le 16 ] 2>/dev/null || fail "the screen does not show the backing store ($differ)"
