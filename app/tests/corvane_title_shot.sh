#!/usr/bin/env bash
# A title shot of its own on the Text layer through the program's windows: the layer list's Add
# Shot on the Text layer makes a shot, the shot editor's Text tab gives it a title from the first
# template and a word is typed into its first line; the main window takes a clip (ffmpeg: a blue square on
# green) live, then the title over it, and records: the recording's last frame shows the clip
# above and the title's band, with the typed word's white letters, at the bottom.
#   corvane_title_shot.sh CORVANE_WINDOW DOCUMENT_TEMPLATE DIR
set -euo pipefail
tool=$1 template=$2 dir=$3
. "$(dirname "$0")/program_home.sh"
program_home "$dir"
cd "$dir"
green_screen_media
sed "s|@MEDIA@|$PWD/media|g" "$template" >show.crvd
printf '%s\n' 'command cmd_go_text_layer' 'command cmd_shot_add' 'advance 200' 'save show.crvd' >add.script
"$tool" --doc show.crvd --window main --script add.script --backend headless
# The title is made as the tab opens: its template's first line shows before the typing.
printf '%s\n' 'await kase_veil_text_1 text Name 10000' 'click kase_veil_text_1' 'type Headline' \
  'await kase_veil_text_1 text Headline 10000' 'advance 300' 'snapshot editor.png' 'save show.crvd' >title.script
"$tool" --doc show.crvd --window edit --shot "New Shot" --tab text --script title.script --backend headless
grep -q 'text="Headline"' show.crvd || { echo "the typed line is not in the shot's title" >&2; exit 1; }
printf '%s\n' 'command cmd_go_normal_layer' 'command cmd_shot_select_option_screen' 'advance 1500' \
  'command cmd_go_text_layer' 'command cmd_shot_select_option_New' 'menu menu_output/menu_StartRecording' \
  'advance 2000' 'menu menu_output/menu_StopRecording' 'snapshot main.png' >live.script
"$tool" --doc show.crvd --window main --script live.script --backend headless
ffprobe -v error -show_entries stream=codec_type,width,height -of csv=p=0 media/keyed.mov
ffmpeg -v error -sseof -0.3 -i media/keyed.mov -frames:v 1 last.png
status=0
# Pixels of a crop (w h x y) of the last frame that pass an awk condition on red $1, green $2, blue $3.
count() {
  ffmpeg -v error -i last.png -vf "crop=$1:$2:$3:$4" -f rawvideo -pix_fmt rgb24 - | od -An -v -tu1 -w3 |
    awk "$5"' { n++ } END { print n + 0 }'
}
green=$(count 100 40 20 20 '$2 > 150 && $1 < 80 && $3 < 80')
band=$(count 100 20 600 440 '$2 < 120 && $3 > 30 && $1 < 60')
letters=$(count 330 50 20 390 '$1 > 200 && $2 > 200 && $3 > 200')
echo "clip green above: $green of 4000, title band: $band of 2000, white letters: $letters"
[ "$green" -ge 3900 ] || { echo "the clip is not live above the title" >&2; status=1; }
[ "$band" -ge 1900 ] || { echo "no title band at the bottom" >&2; status=1; }
[ "$letters" -ge 300 ] || { echo "no typed line in the title" >&2; status=1; }
exit $status
