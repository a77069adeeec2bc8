#!/bin/sh
# Seeds for fuzz_qtmovie_openread: small movies of each kind the QuickTime plug-in's tests read.
# usage: fuzz/qtmovie_seeds.sh DIR [QTMOVIE_TOOL]
set -eu
dir=${1:?usage: qtmovie_seeds.sh DIR [QTMOVIE_TOOL]}
tool=${2:-build/bin/qtmovie_tool}
mkdir -p "$dir"
src="-f lavfi -i testsrc=s=64x48:r=25:d=0.4"
tone="-f lavfi -i sine=frequency=1000:sample_rate=22050:duration=0.4"
ff() { ffmpeg -nostdin -v error -y "$@"; }
ff $src $tone -c:v libx264 -pix_fmt yuv420p -c:a aac "$dir/h264_aac.mov"
ff $src $tone -c:v libx264 -pix_fmt yuv420p -bf 2 -c:a aac -movflags +faststart "$dir/bframes.mp4"
ff $src $tone -c:v mpeg2video -c:a mp2 "$dir/mpeg2.ts"
ff $src -c:v png -pix_fmt rgba "$dir/alpha.mov"
ff $src -c:v libx264 -pix_fmt yuv420p -vf setsar=2 "$dir/anamorphic.mp4"
ff $tone -c:a pcm_s16le "$dir/tone.wav"
ff $tone -c:a libmp3lame "$dir/tone.mp3"
if [ -x "$tool" ]; then "$tool" record --seconds 1 --width 64 --height 48 "$dir/ours.mov" >/dev/null; fi
