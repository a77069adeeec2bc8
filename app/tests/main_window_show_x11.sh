#!/usr/bin/env bash
# The whole show on the fixture's Xvfb, on real clocks: corvane_window over the tool's show, every
# click and key sent by XTest (xdotool) at the frames the tool prints. The preview shown and Autolive
# off by their menus, Record and Broadcast by the Output menu's keys: the lamps lit, the statistics
# after a second, a client pulling the stream. Green's row clicked: preview green, live red; Smooth
# and the fast speed picked from their popups, Go: live fades to green. Next shot, the cut
# button's key and Go to blue; a second client joins and decodes 2 s; the clip the same way: its
# frames move. Both stopped by their keys; the recordings are checked against the take times. The
# screen is read back through XGetImage (import). Without the server it fails.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/x11_window_home.sh"
check=$5
"$crvd_tool" show show.crvd media >show.txt
port=$(sed -n 's|^broadcast: http://127\.0\.0\.1:\([0-9]*\)/$|\1|p' show.txt)
[ -n "$port" ] || fail "the show has no broadcast"
url="http://127.0.0.1:$port/"
# The tool's side: each "until" waits for the input this script sends, then checks what it did.
printf '%s\n' 'frame kam_live_videoview' 'until menus.sent 30000' \
  'await kam_autolive valu false 5000' \
  'frame kam_live_videoview' 'frame kam_preview_videoview' 'frame trans_pop_1' 'frame kam_duration' \
  'frame kam_go' 'frame kam_recording_led' 'frame kam_broadcasting_led' 'cell kam_gridflow name green.png' \
  'item trans_pop_1 Smooth' 'item kam_duration kam_speed_fast' \
  'until outputs.sent 30000' 'await kam_recording_led visi true 10000' \
  'await kam_broadcasting_led visi true 10000' 'print kam_recording_led visi' 'wait 2500' \
  'print kam_timeclock titl' 'print kam_cpu titl' 'print kam_fps titl' 'print kam_datarate titl' \
  'wait 2000' 'print kam_fps titl' 'print kam_datarate titl' 'print kam_broadcasting_led visi' \
  'until picked.sent 60000' 'await kam_duration sele 3 5000' 'await trans_pop_1 valu true 5000' \
  'print kam_duration sele' 'until cut.sent 60000' 'await trans_pop_0 valu true 5000' 'print trans_pop_0 valu' \
  'until stop.sent 120000' 'await kam_recording_led visi false 10000' \
  'await kam_broadcasting_led visi false 10000' 'print kam_recording_led visi' >show.script
start_tool --doc show.crvd --window main --script show.script --backend x11 --clock real
wait_frame kam_live_videoview
wid=$(find_window '^Corvane - show$')
xdotool windowraise "$wid"
xdotool windowfocus --sync "$wid" 2>/dev/null || true
sleep 0.5
# The views sit below the menu bar.
menu=22
keys() {
  for k in "$@"; do
    xdotool key "$k"
    sleep 0.4
  done
}
now() { date +%s.%N; }
since() { echo "$(now) - $1" | bc -l; }
# click X Y: a pointer click at window coordinates of the views.
click() { xdotool mousemove --window "$wid" "$1" $(($2 + menu)) click 1; }
# The centre of a view (frame: left top width height) as its colour: "r g b" of 0-255.
centre_of() { echo $(($1 + $3 / 2 - 4)) $(($2 + menu + $4 / 2 - 4)); }
colour_at() {
  import -window "$wid" -crop "8x8+$1+$2" +repage png:- |
    convert png:- -scale '1x1!' -format '%[fx:round(255*r)] %[fx:round(255*g)] %[fx:round(255*b)]' info:
}
# is_colour "r g b" NAME: the colour is NAME (red, green, blue) or a mix of red and green.
is_colour() {
  local r g b
  read -r r g b <<<"$1"
  case $2 in
  red) [ "$r" -gt 200 ] && [ "$g" -lt 60 ] && [ "$b" -lt 60 ] ;;
  green) [ "$g" -gt 200 ] && [ "$r" -lt 60 ] && [ "$b" -lt 60 ] ;;
  blue) [ "$b" -gt 200 ] && [ "$r" -lt 60 ] && [ "$g" -lt 60 ] ;;
  mix) [ "$r" -ge 60 ] && [ "$r" -le 200 ] && [ "$g" -ge 60 ] && [ "$g" -le 200 ] && [ "$b" -lt 60 ] ;;
  esac
}
# wait_colour X Y NAME SECONDS: until the pixel area at X Y shows the colour; fails after SECONDS.
wait_colour() {
  local end c
  end=$(echo "$(now) + $4" | bc -l)
  while :; do
    c=$(colour_at "$1" "$2")
    is_colour "$c" "$3" && return 0
    [ "$(echo "$(now) > $end" | bc -l)" = 1 ] && fail "$5: $c, not $3"
    kill -0 "$tool_pid" 2>/dev/null || fail "the tool ended early"
    sleep 0.05
  done
}

# The preview pane and Autolive off from the menu bar.
keys alt+v p alt+s a
touch menus.sent
wait_line "item kam_duration "
frame_of() { read -r _ _ "$2" "$3" "$4" "$5" < <(grep "^frame $1 " out.txt | tail -n1); }
frame_of kam_live_videoview lx ly lw lh
frame_of kam_preview_videoview px py pw ph
frame_of trans_pop_1 tx ty tw th
frame_of kam_duration dx dy dw dh
frame_of kam_go gx gy gw gh
read -r _ _ cx cy cw ch < <(grep "^cell kam_gridflow " out.txt)
read -r _ _ _ sx sy sw sh < <(grep "^item trans_pop_1 Smooth " out.txt)
read -r _ _ _ fx fy fw fh < <(grep "^item kam_duration kam_speed_fast " out.txt)
read -r live_x live_y < <(centre_of "$lx" "$ly" "$lw" "$lh")
read -r prev_x prev_y < <(centre_of "$px" "$py" "$pw" "$ph")
wait_colour "$live_x" "$live_y" red 5 "the live view"

# Record and Broadcast by the Output menu's keys; the recorded time from the one to the other.
keys alt+o
xdotool key r
start=$(now)
sleep 0.4
keys alt+o b
touch outputs.sent
wait_line "print kam_recording_led visi true"
timeout 30 ffprobe -v error -analyzeduration 1000000 -show_entries stream=codec_name -of csv=p=0 "$url" \
  >first_client.txt 2>&1 &
first_client=$!
# A poll of the statistics that comes late leaves the rate and frames a second as they were (empty
# at first): they are read twice, two seconds apart.
wait_line "print kam_broadcasting_led visi"
grep "^print kam_" out.txt
grep -q "^print kam_fps titl [0-9.]* fps" out.txt || fail "no frame rate in the statistics"
grep -q "^print kam_cpu titl CPU " out.txt || fail "no CPU load in the statistics"
grep -q "^print kam_timeclock titl ." out.txt || fail "no time in the statistics"
grep -q "^print kam_datarate titl .*kbit/s" out.txt || fail "no data rate in the statistics"
import -window "$wid" lamps.png
for lamp in kam_recording_led kam_broadcasting_led; do
  frame_of "$lamp" ax ay aw ah
  lit=$(count_pixels lamps.png "${aw}x${ah}+${ax}+$((ay + menu))" \
    '(0.15 < r) * (0.45 > r) * (0.15 < g) * (0.45 > g) * (0.15 < b) * (0.45 > b)')
  echo "$lamp: $lit of $((aw * ah)) pixels lit"
  [ "$lit" -ge $((aw * ah / 2)) ] || fail "$lamp is not lit"
done

# Green's row: the preview shows it, live stays red.
click $((cx + cw / 2)) $((cy + ch / 2))
wait_colour "$prev_x" "$prev_y" green 5 "the preview after green's row"
is_colour "$(colour_at "$live_x" "$live_y")" red || fail "live left red on a pick"
# Smooth from the second transition button's popup (its arrow), the fast speed from its popup.
click $((tx + tw - 3)) $((ty + th / 2))
sleep 0.6
click $((sx + sw / 2)) $((sy + sh / 2))
sleep 0.4
click $((dx + dw / 2)) $((dy + dh / 2))
sleep 0.6
click $((fx + fw / 2)) $((fy + fh / 2))
sleep 0.4
touch picked.sent
wait_line "print kam_duration sele 3"
# Go: the fade (ten frames) from red to green. The live view is read once before the click (a read
# started beside the click may end after the fade began), then as fast as the server gives it; on a
# loaded machine that may pass over the ten frames of the mix, which the recordings' check finds
# frame by frame.
before_go=$(colour_at "$live_x" "$live_y")
is_colour "$before_go" red || fail "the live view before Go: $before_go, not red"
sample_fade() {
  local seen=" red" c k
  for _ in $(seq 1 40); do
    c=$(colour_at "$live_x" "$live_y")
    for k in red mix green; do is_colour "$c" "$k" && seen="$seen $k"; done
    case $seen in *green) break ;; esac
  done
  echo "$seen" >fade.txt
}
sample_fade &
sampler=$!
green_at=$(since "$start")
click $((gx + gw / 2)) $((gy + gh / 2))
wait "$sampler"
seen=$(cat fade.txt)
echo "live during the fade:$seen"
case $seen in " red"*green) ;; *) fail "the fade did not go from red to green:$seen" ;; esac
sleep 3

# The next shot (blue) to the preview, the cut button's key, Go: blue live.
keys F5
wait_colour "$prev_x" "$prev_y" blue 5 "the preview after the next-shot key"
keys F1
xdotool key F12
blue_at=$(since "$start")
wait_colour "$live_x" "$live_y" blue 1 "live after the cut"
touch cut.sent
wait_line "print trans_pop_0 valu true"
# A second client joins now and decodes two seconds. It keeps the stream's times (-copyts): on real
# clocks the sound a late client starts with leads the key frame by any part of a frame, and
# ffmpeg's re-timing to that start can put two frames in one frame slot of its null output.
timeout 30 ffmpeg -nostdin -v error -copyts -t 2 -i "$url" -f null - >second_client.txt 2>&1 &
second_client=$!
sleep 3

# The clip the same way: its frames move.
keys F5
xdotool key F12
clip_at=$(since "$start")
sleep 1
is_colour "$(colour_at "$live_x" "$live_y")" blue && fail "live stayed blue after the clip's take"
import -window "$wid" -crop "${lw}x${lh}+${lx}+$((ly + menu))" +repage clip1.png
sleep 0.5
import -window "$wid" -crop "${lw}x${lh}+${lx}+$((ly + menu))" +repage clip2.png
moved=$(compare -metric AE clip1.png clip2.png null: 2>&1 || true)
echo "clip pixels changed in half a second: $moved"
[ "${moved%% *}" -gt 0 ] 2>/dev/null || fail "the clip does not move on screen"
sleep 2

# The clients: the first read both streams, the second decoded without an error.
wait "$first_client" || fail "the first client failed: $(cat first_client.txt)"
cat first_client.txt
grep -qx wmv2 first_client.txt && grep -qx wmav2 first_client.txt || fail "the first client did not see wmv2 and wmav2"
wait "$second_client" || fail "the second client failed: $(cat second_client.txt)"
[ ! -s second_client.txt ] || fail "the second client reported: $(cat second_client.txt)"

# Both stopped by their keys.
keys alt+o b alt+o
xdotool key r
stop_at=$(since "$start")
touch stop.sent
wait_line "print kam_recording_led visi false"
finish_tool
printf 'green %s\nblue %s\nclip %s\nstop %s\n' "$green_at" "$blue_at" "$clip_at" "$stop_at" | tee times.txt
python3 "$check" media times.txt || fail "the recordings do not hold the show"
