#!/bin/sh
# Runs the pull-server benchmark three times and prints WriteSample's 95th percentile latency with
# 50 loopback clients against none (medians of the runs; target within 10 %), the 99th beside it,
# and the server thread's CPU (target under 10 % of a core).
set -e
here=$(dirname "$0")
bin=${1:-$here/../build/bin/corvane_bench_wmrt}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bin" --benchmark_filter=BM_PullClients --benchmark_repetitions=3 --benchmark_format=json >"$out"
python3 - "$out" <<'PY'
import json, statistics, sys
runs = {}
for x in json.load(open(sys.argv[1]))["benchmarks"]:
    if x.get("run_type", "iteration") == "iteration":
        runs.setdefault(x["name"], []).append(x)
def med(name, key):
    return statistics.median(r[key] for r in runs[name])
none, many = "BM_PullClients/0/iterations:1", "BM_PullClients/50/iterations:1"
print("stream %.2f Mb/s; 50 clients served %d, each read %.2f Mb/s" % (med(many, "stream_mbps"),
      med(many, "clients_served"), med(many, "client_mbps_each")))
for key, label in (("p95_us", "p95"), ("p99_us", "p99")):
    print("WriteSample %s: %.0f us with 50 clients, %.0f us with none, ratio %.2f (runs: %s / %s)%s" % (
          label, med(many, key), med(none, key), med(many, key) / med(none, key),
          " ".join("%.0f" % r[key] for r in runs[many]), " ".join("%.0f" % r[key] for r in runs[none]),
          " (target <= 1.10)" if key == "p95_us" else ""))
print("server thread CPU with 50 clients: %.1f %% of a core (target < 10 %%)" % (100 * med(many, "server_cpu_fraction")))
PY
