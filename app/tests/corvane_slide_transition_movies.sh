#!/usr/bin/env bash
# The slide transition between movie shots: as corvane_slide_transition.sh, on a document whose
# normal layer holds a red and a blue 16:9 clip. The third button is made current, the red clip is
# taken live, then the blue one while the document records; the recording shows the red clip
# sliding out to the left as the blue one comes in from the right, and ends on blue.
#   corvane_slide_transition_movies.sh CORVANE_WINDOW DOCUMENT_TEMPLATE DIR
set -euo pipefail
tool=$1 template=$2 dir=$3
. "$(dirname "$0")/program_home.sh"
program_home "$dir"
cd "$dir"
mkdir -p media
for colour in red blue; do
  ffmpeg -v error -f lavfi -i "color=c=$colour:s=320x180:r=30:d=20" -pix_fmt yuv420p -c:v mpeg4 -q:v 2 "media/$colour.mov"
done
sed "s|@MEDIA@|$PWD/media|g" "$template" >movies.crvd
printf '%s\n' 'command cmd_switch_3' 'command cmd_shot_select_option_red' 'menu menu_output/menu_StartRecording' \
  'advance 1500' 'command cmd_shot_select_option_blue' 'advance 2000' 'menu menu_output/menu_StopRecording' \
  'save movies.crvd' >slide.script
"$tool" --doc movies.crvd --window main --script slide.script --backend headless
grep -q 'transition_2_unique_id="slide_transition"' movies.crvd || { echo "the third button has not the slide" >&2; exit 1; }
grep -q 'transition_selected="2"' movies.crvd || { echo "the third button is not current" >&2; exit 1; }
ffmpeg -v error -i media/movies.mov -vf scale=16:1 -f rawvideo -pix_fmt rgb24 columns.rgb
python3 "$(dirname "$0")/slide_transition_check.py" columns.rgb
