#!/usr/bin/env bash
# The demo headless: it writes its snapshot and exits 0; the snapshot has the window's size and the
# panels' colours and the grid's alternating rows over large areas (pixels away from any text).
set -euo pipefail
demo=$1 dir=$2
mkdir -p "$dir"
rm -f "$dir/demo.png"
"$demo" --backend headless --size 1024x700 --snapshot "$dir/demo.png"
[ -s "$dir/demo.png" ] || { echo "no snapshot" >&2; exit 1; }
size=$(identify -format '%wx%h' "$dir/demo.png")
[ "$size" = "1024x700" ] || { echo "snapshot is $size" >&2; exit 1; }
count() {   # pixels of exactly that colour
  convert "$dir/demo.png" -alpha off -fill black +opaque "$1" -fill white -opaque "$1" -format '%[fx:round(mean*w*h)]' info:
}
status=0
for colour in "rgb(200,40,40)" "rgb(40,160,60)" "rgb(40,80,200)" "rgb(230,160,20)" "rgb(20,150,150)" \
              "rgb(120,60,180)" "rgb(244,244,255)"; do
  n=$(count "$colour")
  echo "$colour: $n pixels"
  if [ "$n" -lt 2000 ]; then echo "too few pixels of $colour" >&2; status=1; fi
done
exit $status
