#!/bin/sh
# Seeds for fuzz_capt_hdvstream: small MPEG-2 transport streams (mpeg2video with B-pictures and
# MPEG-1 layer II sound, as HDV carries them) framed as the target reads them: runs of 64 packets,
# each after two bytes of its length in units of 4.
# usage: fuzz/capt_hdvstream_seeds.sh DIR
set -eu
dir=${1:?usage: capt_hdvstream_seeds.sh DIR}
mkdir -p "$dir"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ff() { ffmpeg -nostdin -v error -y "$@"; }
ff -f lavfi -i testsrc=s=192x108:r=30000/1001:d=0.3 -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=0.3 \
  -c:v mpeg2video -g 6 -bf 2 -c:a mp2 -b:a 128k -ac 2 -muxdelay 0 -f mpegts "$tmp/b.ts"
ff -f lavfi -i testsrc=s=160x90:r=25:d=0.3 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.3 \
  -c:v mpeg2video -g 3 -bf 0 -c:a mp2 -b:a 128k -ac 1 -f mpegts "$tmp/p.ts"
for name in b p; do
  python3 - "$tmp/$name.ts" "$dir/$name.runs" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
out = bytearray()
run = 64 * 188
for at in range(0, len(data), run):
    chunk = data[at:at + run]
    chunk += b'\xff' * ((-len(chunk)) % 4)
    n = len(chunk) // 4
    out += bytes([n >> 8, n & 255]) + chunk
open(sys.argv[2], 'wb').write(out)
PY
done
