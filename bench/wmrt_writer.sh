#!/bin/sh
# Runs the Windows Media writer benchmarks once and prints the ratios against their baselines:
# the movie's 1080p30 encode time per frame against FFmpeg's wmv2 alone (target at most 1.2) and
# as a fraction of the frame period (below 1), the WriteSample copy against memcpy (at most 1.5),
# and the worst wait of an UpdateOutput as a fraction of a frame period (below 1).
set -e
here=$(dirname "$0")
bin=${1:-$here/../build/bin/corvane_bench_wmrt}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bin" --benchmark_format=json >"$out"
python3 - "$out" <<'PY'
import json, sys
b = {x["name"].split("/")[0]: x for x in json.load(open(sys.argv[1]))["benchmarks"]}
movie, ffmpeg = b["BM_MovieEncode1080p30"], b["BM_FFmpegWmv2_1080p30"]
copy, memcpy = b["BM_WriteSampleCopy1080p"], b["BM_Memcpy1080p"]
update = b["BM_UpdateOutputWhileWriting"]
print("1080p30 encode: movie %.1f ms/frame, ffmpeg wmv2 %.1f ms/frame, ratio %.2f (target <= 1.2); "
      "period fraction %.2f (target < 1)" % (movie["ms_per_frame"], ffmpeg["ms_per_frame"],
      movie["ms_per_frame"] / ffmpeg["ms_per_frame"], movie["period_fraction"]))
print("1080p WriteSample copy: %.2f ms, memcpy %.2f ms, ratio %.2f (target <= 1.5)" % (
      copy["real_time"] / 1e6, memcpy["real_time"] / 1e6, copy["real_time"] / memcpy["real_time"]))
print("UpdateOutput adding an archive while writing: mean %.2f ms, worst %.2f ms = %.2f of a frame period "
      "(target < 1)" % (update["mean_ms"], update["worst_ms"], update["worst_period_fraction"]))
PY
