#!/bin/sh
# Runs the capture benchmarks once and prints the ratios they are judged by:
# YUYV->BGRA against memcpy of the output (at most 2x), our MJPEG 1080p decode against libavcodec +
# swscale called directly (at most 1.2x), and the p99 arrival jitter on the test devices.
set -e
cd "$(dirname "$0")/.."
cmake --build --preset default --target corvane_bench_capt >/dev/null
out=$(./build/bin/corvane_bench_capt --benchmark_filter='YUYV|Memcpy|MJPEG|Jitter' --benchmark_format=csv 2>/dev/null)
echo "$out"
echo "$out" | awk -F, '
  /^"YUYVToBGRA\/1280\/720"/ {y720=$3} /^"YUYVToBGRA\/1920\/1080"/ {y1080=$3}
  /^"MemcpyBGRA\/1280\/720"/ {m720=$3} /^"MemcpyBGRA\/1920\/1080"/ {m1080=$3}
  /^"MJPEG1080ToBGRA_Ours"/ {ours=$3} /^"MJPEG1080ToBGRA_FFmpeg"/ {ff=$3}
  END {
    printf "YUYV->BGRA / memcpy: 720p %.2fx, 1080p %.2fx\n", y720/m720, y1080/m1080
    printf "MJPEG 1080p ours / ffmpeg: %.2fx\n", ours/ff
  }'
