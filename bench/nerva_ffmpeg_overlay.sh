#!/bin/sh
# Compares the five-layer compositor benchmark with ffmpeg's overlay chain on the same inputs
# (raw frames written by the benchmark), both on one thread, and prints the ratios.
# Usage: bench/nerva_ffmpeg_overlay.sh [BUILD_DIR] [WIDTH HEIGHT]   (default build, 1920 1080)
set -eu
build=${1:-build}
w=${2:-1920}
h=${3:-1080}
bench="$build/bin/corvane_bench_nerva"
frames=60
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

NERVA_BENCH_INPUTS="$dir" "$bench" --benchmark_filter="BM_FiveLayers/$w/$h/0/|BM_Memcpy/$w/$h/" \
    --benchmark_format=json --benchmark_repetitions=3 --benchmark_report_aggregates_only=true >"$dir/ours.json"
ours=$(python3 -c 'import json,sys
d=json.load(open(sys.argv[1]))
get=lambda n:[b for b in d["benchmarks"] if b["name"].startswith(n) and b.get("aggregate_name")=="median"][0]["real_time"]
print(get("BM_FiveLayers"), get("BM_Memcpy"))' "$dir/ours.json")
ours_ms=${ours% *}
memcpy_ms=${ours#* }

input() { echo "-f rawvideo -pix_fmt bgra -s ${w}x${h} -stream_loop -1 -i $dir/$1-${w}x${h}.bgra"; }
start=$(date +%s.%N)
# shellcheck disable=SC2046
ffmpeg -nostdin -loglevel error -threads 1 -filter_threads 1 -filter_complex_threads 1 \
    $(input back) $(input a) $(input b) $(input scaled) $(input half) $(input third) \
    -filter_complex "[1][2]blend=all_mode=normal:all_opacity=0.5[fade];[0][fade]overlay=format=rgb[x1];\
[3]scale=iw/2:ih/2:flags=bilinear[s];[x1][s]overlay=W/2:0:format=rgb[x2];\
[4]colorchannelmixer=aa=0.5[h];[x2][h]overlay=format=rgb[x3];[x3][5]overlay=format=rgb[out]" \
    -map "[out]" -frames:v $frames -f null -
end=$(date +%s.%N)
python3 - "$start" "$end" "$frames" "$ours_ms" "$memcpy_ms" "$w" "$h" <<'PY'
import sys
start, end, frames, ours, memcpy = map(float, sys.argv[1:6])
ff = (end - start) * 1000.0 / frames
print(f"{sys.argv[6]}x{sys.argv[7]}, one thread: compositor {ours:.2f} ms/frame, memcpy {memcpy:.2f} ms, ffmpeg overlay chain {ff:.2f} ms/frame")
print(f"compositor / memcpy = {ours / memcpy:.2f}  (goal <= 2.5)")
print(f"ffmpeg / compositor = {ff / ours:.2f}  (goal >= 8)")
PY
