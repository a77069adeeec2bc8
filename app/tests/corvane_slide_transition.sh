#!/usr/bin/env bash
# A take with the 3D slide transition chosen on a transition button, through the program's windows.
# The show holds a red and a blue shot: pictures made by the tool's show (SOURCE is crvd_tool), or
# 16:9 clips made by ffmpeg in a document from a template (SOURCE is a .crvd template). The third
# button, whose popup chose "Slide Transition", is made current, red is taken live, then blue while
# the show records. The saved document names the slide as that button's transition; in the
# recording the red shot slides out to the left as the blue one comes in from the right (the flat
# cross-fade would mix them everywhere), and the take ends on blue.
#   corvane_slide_transition.sh CORVANE_WINDOW SOURCE DIR
set -euo pipefail
tool=$1 source=$2 dir=$3
. "$(dirname "$0")/program_home.sh"
program_home "$dir"
cd "$dir"
mkdir -p media
if [[ $source == *.crvd ]]; then
  for colour in red blue; do
    ffmpeg -v error -f lavfi -i "color=c=$colour:s=320x180:r=30:d=20" -pix_fmt yuv420p -c:v mpeg4 -q:v 2 "media/$colour.mov"
  done
  sed "s|@MEDIA@|$PWD/media|g" "$source" >show.crvd
  recording=media/movies.mov
else
  "$source" show show.crvd media >/dev/null
  recording=media/show.mov
fi
printf '%s\n' 'command cmd_switch_3' 'command cmd_shot_select_option_red' 'menu menu_output/menu_StartRecording' \
  'advance 1500' 'command cmd_shot_select_option_blue' 'advance 2000' 'menu menu_output/menu_StopRecording' \
  'save show.crvd' >slide.script
"$tool" --doc show.crvd --window main --script slide.script --backend headless
grep -q 'transition_2_unique_id="slide_transition"' show.crvd || { echo "the third button has not the slide" >&2; exit 1; }
grep -q 'transition_selected="2"' show.crvd || { echo "the third button is not current" >&2; exit 1; }
# Each frame as 16 columns of raw RGB, checked for a slide from red to blue.
ffmpeg -v error -i "$recording" -vf scale=16:1 -f rawvideo -pix_fmt rgb24 columns.rgb
python3 "$(dirname "$0")/slide_transition_check.py" columns.rgb
