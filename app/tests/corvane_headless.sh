#!/usr/bin/env bash
# The program headless: it starts, writes the main window's snapshot and exits 0. The snapshot has
# the window's size, the live picture, the selected layer button and ink in the controls; the
# single-instance lock is free and the socket gone afterwards. Without "corvane.xml" the start is
# refused: exit 1 and the reason on the console.
set -euo pipefail
corvane=$1 rsrc=$2 dir=$3
. "$(dirname "$0")/program_home.sh"
program_home "$dir"
unset DISPLAY
cd "$dir"
"$corvane" --backend headless --quit-after-start --snapshot main.png
[ -s main.png ] || { echo "no snapshot" >&2; exit 1; }
size=$(identify -format '%wx%h' main.png)
[ "$size" = "1024x640" ] || { echo "snapshot is $size" >&2; exit 1; }
count() {   # pixels of exactly that colour in the picture (or a crop of it: $2)
  convert main.png ${2:+-crop "$2" +repage} -alpha off -fill black +opaque "$1" -fill white -opaque "$1" \
    -format '%[fx:round(mean*w*h)]' info:
}
status=0
# The live view: a black picture (the blank shot live) of at least 20,000 pixels in the upper half.
black=$(convert main.png -crop 1024x320+0+0 +repage -alpha off -threshold 5% -negate -format '%[fx:round(mean*w*h)]' info:)
echo "black in the upper half: $black pixels"
[ "$black" -ge 20000 ] || { echo "no live picture" >&2; status=1; }
# The selected layer button in the accent colour, in the lower half.
accent=$(count "rgb(0,120,215)" 1024x320+0+320)
echo "accent below: $accent pixels"
[ "$accent" -ge 1000 ] || { echo "no selected layer button" >&2; status=1; }
# Ink in the controls' column (the Go button, the check box and the lamps' labels).
ink=$(convert main.png -crop 160x260+864+20 +repage -alpha off -threshold 50% -negate -format '%[fx:round(mean*w*h)]' info:)
echo "controls ink: $ink pixels"
[ "$ink" -ge 200 ] || { echo "no titles in the controls" >&2; status=1; }
[ ! -e run/corvane.sock ] || { echo "the hand-over socket is left" >&2; status=1; }
if [ -e run/corvane.lock ]; then
  flock -n run/corvane.lock true || { echo "the single-instance lock is still held" >&2; status=1; }
fi

# Without "corvane.xml": refused, exit 1, and the reason said.
mkdir -p broken
for f in "$rsrc"/*; do
  [ "$(basename "$f")" = corvane.xml ] || ln -s "$f" broken/
done
set +e
"$corvane" --backend headless --quit-after-start --resources "$dir/broken" 2>refused.txt
code=$?
set -e
echo "without corvane.xml: exit $code: $(grep -v ALSA refused.txt || true)"
[ "$code" = 1 ] || { echo "expected exit 1 without corvane.xml" >&2; status=1; }
grep -q "corvane.xml" refused.txt || { echo "the reason is not said" >&2; status=1; }
exit $status
