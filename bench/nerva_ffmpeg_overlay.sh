#!/bin/sh
# Compares the five-layer compositor benchmark on the moving scene (every source a new frame each
# pass) with ffmpeg's overlay chain on the same inputs (raw frames written by the benchmark, each
# decoded once and repeated by the loop filter, so ffmpeg composites every frame anew but reads
# nothing again), both on one thread, and prints the ratios.
# Usage: bench/nerva_ffmpeg_overlay.sh [BUILD_DIR] [WIDTH HEIGHT]   (default build, 1920 1080)
set -eu
build=${1:-build}
w=${2:-1920}
h=${3:-1080}
bench="$build/bin/corvane_bench_nerva"
frames=60
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

NERVA_BENCH_INPUTS="$dir" "$bench" --benchmark_filter="BM_FiveLayers/$w/$h/0/1/|BM_Memcpy/$w/$h/" \
    --benchmark_format=json --benchmark_repetitions=3 --benchmark_report_aggregates_only=true >"$dir/ours.json"
ours=$(python3 -c 'import json,sys
d=json.load(open(sys.argv[1]))
get=lambda n:[b for b in d["benchmarks"] if b["name"].startswith(n) and b.get("aggregate_name")=="median"][0]["real_time"]
print(get("BM_FiveLayers"), get("BM_Memcpy"))' "$dir/ours.json")
ours_ms=${ours% *}
memcpy_ms=${ours#* }

input() { echo "-f rawvideo -pix_fmt bgra -s ${w}x${h} -i $dir/$1-${w}x${h}.bgra"; }
loop() { echo "[$1]loop=loop=-1:size=1:start=0,setpts=N/30/TB[l$1]"; }
start=$(date +%s.%N)
# shellcheck disable=SC2046
ffmpeg -nostdin -loglevel error -threads 1 -filter_threads 1 -filter_complex_threads 1 \
    $(input back) $(input a) $(input b) $(input scaled) $(input half) $(input third) \
    -filter_complex "$(loop 0);$(loop 1);$(loop 2);$(loop 3);$(loop 4);$(loop 5);\
[l1][l2]blend=all_mode=normal:all_opacity=0.5[fade];[l0][fade]overlay=format=rgb[x1];\
[l3]scale=iw/2:ih/2:flags=bilinear[s];[x1][s]overlay=W/2:0:format=rgb[x2];\
[l4]colorchannelmixer=aa=0.5[h];[x2][h]overlay=format=rgb[x3];[x3][l5]overlay=format=rgb[out]" \
    -map "[out]" -frames:v $frames -f null -
end=$(date +%s.%N)
python3 - "$start" "$end" "$frames" "$ours_ms" "$memcpy_ms" "$w" "$h" <<'PY'
import sys
start, end, frames, ours, memcpy = map(float, sys.argv[1:6])
ff = (end - start) * 1000.0 / frames
print(f"{sys.argv[6]}x{sys.argv[7]}, moving scene, one thread: compositor {ours:.2f} ms/frame, memcpy {memcpy:.2f} ms, ffmpeg overlay chain {ff:.2f} ms/frame")
print(f"compositor / memcpy = {ours / memcpy:.2f}  (goal <= 2.5)")
print(f"ffmpeg / compositor = {ff / ours:.2f}  (goal >= 8)")
PY
