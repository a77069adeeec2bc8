#!/usr/bin/env bash
# Chroma key through the program's windows: a green-screen clip made by ffmpeg (a blue square on
# green) on the normal layer, a red picture on the underlay. In the shot editor the key is switched
# on, which configures it from the clip's own frame; the document saved, the main window takes the
# red picture, then the clip live, and records: the recording's last frame shows the red layer
# where the clip was green and the blue square where it was.
#   corvane_chroma_key.sh CORVANE_WINDOW DOCUMENT_TEMPLATE DIR
set -euo pipefail
tool=$1 template=$2 dir=$3
. "$(dirname "$0")/program_home.sh"
program_home "$dir"
cd "$dir"
green_screen_media
sed "s|@MEDIA@|$PWD/media|g" "$template" >keyed.crvd
# The clip decodes in real time beside the virtual clock: real waits let its frames come on a
# loaded machine before the key asks for one and while it waits for it.
printf '%s\n' 'advance 1000' 'wait 2000' 'advance 500' 'expect chroma_key_active valu false' 'click chroma_key_active' \
  'expect chroma_key_active valu true' 'advance 1000' 'wait 2000' 'advance 2000' 'snapshot editor.png' \
  'save keyed.crvd' >key.script
"$tool" --doc keyed.crvd --window edit --shot screen.mov --tab channel_a --script key.script --backend headless
grep -q 'ck_configured="1"' keyed.crvd || { echo "the key was not configured from the clip" >&2; exit 1; }
printf '%s\n' 'command cmd_go_back_layer' 'command cmd_shot_select_option_red' 'key F12' 'advance 1500' \
  'command cmd_go_normal_layer' 'command cmd_shot_select_option_screen' 'menu menu_output/menu_StartRecording' \
  'key F12' 'advance 2000' 'menu menu_output/menu_StopRecording' 'snapshot main.png' >take.script
"$tool" --doc keyed.crvd --window main --script take.script --backend headless
ffprobe -v error -show_entries stream=codec_type,width,height -of csv=p=0 media/keyed.mov
ffmpeg -v error -sseof -0.3 -i media/keyed.mov -frames:v 1 last.png
status=0
# The last frame's pixel at x y, checked by an awk condition on its red $1, green $2 and blue $3.
check() {
  local rgb
  rgb=$(ffmpeg -v error -i last.png -vf "crop=1:1:$1:$2" -f rawvideo -pix_fmt rgb24 - | od -An -tu1)
  echo "$3 at $1,$2: $rgb"
  echo "$rgb" | awk "$4"' { ok = 1 } END { exit !ok }' || { echo "$3 expected there" >&2; status=1; }
}
check 20 20 "the red layer" '$1 > 200 && $2 < 60 && $3 < 60'
check 700 460 "the red layer" '$1 > 200 && $2 < 60 && $3 < 60'
check 360 240 "the blue square" '$3 > 180 && $1 < 90 && $2 < 120'
exit $status
