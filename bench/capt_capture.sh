#!/bin/sh
# Runs the capture benchmarks once and prints the ratios they are judged by:
# YUYV->BGRA against memcpy of the output (at most 2x), our MJPEG 1080p decode against libavcodec +
# swscale called directly on the same frames (at most 1.2x), and the p99 arrival jitter of frames
# and audio blocks on the test devices.
set -e
cd "$(dirname "$0")/.."
cmake --build --preset default --target corvane_bench_capt >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
./build/bin/corvane_bench_capt --benchmark_filter='YUYV|Memcpy|MJPEG|Jitter' --benchmark_format=json \
  >"$out" 2>/dev/null
python3 - "$out" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
t = lambda n: runs[n]["real_time"]
for size in ("1280/720", "1920/1080"):
    print("YUYV->BGRA %-9s %8.0f us, memcpy %6.0f us: %.2fx" % (size, t("YUYVToBGRA/" + size), t("MemcpyBGRA/" + size),
          t("YUYVToBGRA/" + size) / t("MemcpyBGRA/" + size)))
print("MJPEG 1080p to BGRA: ours %.2f ms, libavcodec+swscale %.2f ms: %.2fx" % (t("MJPEG1080ToBGRA_Ours"),
      t("MJPEG1080ToBGRA_FFmpeg"), t("MJPEG1080ToBGRA_Ours") / t("MJPEG1080ToBGRA_FFmpeg")))
j = runs["TestDeviceArrivalJitter/iterations:1"]
print("test devices, 5 s: %d frames; p99 arrival jitter: frames %.0f us, audio blocks %.0f us (of 33333 us)" % (
      j["frames"], j["frame_p99_jitter_us"], j["audio_p99_jitter_us"]))
PY
