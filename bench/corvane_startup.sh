#!/usr/bin/env bash
# Start-up time of the program: from exec to its first painted main window (the snapshot
# --quit-after-start writes once everything is painted), 10 runs, median and worst, with each
# start-up step's median from the trace; beside the framework's demo (urvo_demo --snapshot, the
# same window system and loop without the application) in the same run, as a ratio.
# Goal: a median under 1 s.
#   bash bench/corvane_startup.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
cmake --build --preset default --target corvane urvo_demo >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CONFIG_HOME="$work/home/.config" CORVANE_AUDIO_DEVICE=none
unset DISPLAY
now() { date +%s.%N; }
# Seconds from exec to the snapshot's last write.
first_paint() {
  local out=$1; shift
  rm -f "$out"
  local start; start=$(now)
  "$@" >/dev/null 2>&1
  echo "$start $(stat -c '%.9Y' "$out")"
}
: >"$work/corvane.txt"
: >"$work/demo.txt"
for i in $(seq 1 "$runs"); do
  rm -f "$work/run/ostrel_trace_log.txt"
  first_paint "$work/c.png" build/bin/corvane --backend headless --quit-after-start --snapshot "$work/c.png" >>"$work/corvane.txt"
  grep -h 'kaApp::Startup - ' "$work/run/ostrel_trace_log.txt" 2>/dev/null | sed 's/.*kaApp::Startup - //' >>"$work/steps.txt" || true
  first_paint "$work/d.png" build/bin/urvo_demo --backend headless --size 1024x640 --snapshot "$work/d.png" >>"$work/demo.txt"
done
python3 - "$work" <<'PY'
import statistics, sys, collections
w = sys.argv[1]
span = lambda line: float(line.split()[1]) - float(line.split()[0])
c = [span(x) for x in open(w + "/corvane.txt")]
d = [span(x) for x in open(w + "/demo.txt")]
mc, md = statistics.median(c), statistics.median(d)
print("corvane: exec to first painted main window, %d runs: median %.3f s, worst %.3f s" % (len(c), mc, max(c)))
print("urvo_demo --snapshot (same run):            median %.3f s, worst %.3f s" % (md, max(d)))
print("ratio of medians corvane / urvo_demo: %.2fx; goal median < 1 s: %s" % (mc / md, "met" if mc < 1.0 else "NOT met"))
steps = collections.OrderedDict()
try:
    for line in open(w + "/steps.txt"):
        name, _, ms = line.strip().removesuffix(" ms").rpartition(" ")
        steps.setdefault(name, []).append(float(ms))
except FileNotFoundError:
    pass
for name, values in steps.items():
    print("  step %-22s median %7.1f ms  worst %7.1f ms" % (name, statistics.median(values), max(values)))
PY
