#!/usr/bin/env bash
# A take with the 3D slide transition chosen on a transition button, through the program's windows:
# on the tool's show (red, green and blue picture shots) the third button, whose popup chose
# "Slide Transition", is made current, red is taken live, then blue while the show records. The
# saved document names the slide as that button's transition; in the recording the red picture
# slides out to the left as the blue one comes in from the right (the flat cross-fade would mix
# them everywhere), and the take ends on blue.
#   corvane_slide_transition.sh CORVANE_WINDOW CRVD_TOOL DIR
set -euo pipefail
tool=$1 crvd_tool=$2 dir=$3
. "$(dirname "$0")/program_home.sh"
program_home "$dir"
cd "$dir"
"$crvd_tool" show show.crvd media >/dev/null
printf '%s\n' 'command cmd_switch_3' 'command cmd_shot_select_option_red' 'menu menu_output/menu_StartRecording' \
  'advance 1500' 'command cmd_shot_select_option_blue' 'advance 2000' 'menu menu_output/menu_StopRecording' \
  'save show.crvd' >slide.script
"$tool" --doc show.crvd --window main --script slide.script --backend headless
grep -q 'transition_2_unique_id="slide_transition"' show.crvd || { echo "the third button has not the slide" >&2; exit 1; }
grep -q 'transition_selected="2"' show.crvd || { echo "the third button is not current" >&2; exit 1; }
# Each frame as 16 columns: R red, B blue, M mixed.
ffmpeg -v error -i media/show.mov -vf scale=16:1 -f rawvideo -pix_fmt rgb24 - | od -An -v -tu1 -w48 |
  awk '{ line = ""
         for (i = 1; i <= 48; i += 3) {
           r = $i; b = $(i + 2)
           line = line ((r > 200 && b < 60) ? "R" : (b > 200 && r < 60) ? "B" : "M")
         }
         print line }' >columns.txt
python3 - <<'PY'
import re, sys
frames = [l.strip() for l in open("columns.txt") if l.strip()]
slide = [f for f in frames if re.fullmatch(r"R+M{0,2}B+", f)]
print("frames:", len(frames), "mid-slide:", " ".join(slide))
ok = True
start = next((i for i, f in enumerate(frames) if f != "R" * 16), None)
if not start:
    print("the recording does not start on the red picture"); ok = False
if frames[-1] != "B" * 16:
    print("the take does not end on blue"); ok = False
reds = [f.count("R") for f in slide]
if len(set(reds)) < 3 or reds != sorted(reds, reverse=True):
    print("the red picture does not slide out to the left:", reds); ok = False
blend = [f for f in frames if f == "M" * 16]
if blend:
    print("frames mixed all over, as a flat cross-fade:", len(blend)); ok = False
sys.exit(0 if ok else 1)
PY
