#!/usr/bin/env bash
# The gallery on the fixture's Xvfb with the X11 back-end forced; its PNG checked as headless.
# Without the server it fails.
set -euo pipefail
gallery=$1 dir=$2 display_file=$3
[ -s "$display_file" ] || { echo "no Xvfb display in $display_file" >&2; exit 1; }
export DISPLAY=$(cat "$display_file")
mkdir -p "$dir"
"$gallery" --backend x11 --png gallery.png --out-dir "$dir" --verify
