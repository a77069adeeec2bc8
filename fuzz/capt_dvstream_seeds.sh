#!/bin/sh
# Seeds for fuzz_capt_dvstream: a whole DV frame each (NTSC 120,000 and PAL 144,000 bytes, with
# 48 kHz sound) framed as the target reads them: after two bytes of its length in units of 8.
# usage: fuzz/capt_dvstream_seeds.sh DIR
set -eu
dir=${1:?usage: capt_dvstream_seeds.sh DIR}
mkdir -p "$dir"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ff() { ffmpeg -nostdin -v error -y "$@"; }
ff -f lavfi -i testsrc=s=720x480:r=30000/1001:d=0.1 -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=0.1 \
  -c:v dvvideo -pix_fmt yuv411p -c:a pcm_s16le -ac 2 -f dv "$tmp/ntsc.dv"
ff -f lavfi -i testsrc=s=720x576:r=25:d=0.12 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.12 \
  -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f dv "$tmp/pal.dv"
# The first frame alone keeps the corpus small.
frame() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
size = int(sys.argv[3])
frame = open(sys.argv[1], 'rb').read()[:size]
n = len(frame) // 8
open(sys.argv[2], 'wb').write(bytes([n >> 8, n & 255]) + frame)
PY
}
frame "$tmp/ntsc.dv" "$dir/ntsc.frames" 120000
frame "$tmp/pal.dv" "$dir/pal.frames" 144000
