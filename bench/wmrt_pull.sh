#!/bin/sh
# Runs the pull-server benchmark once and prints WriteSample's 99th percentile latency with 50
# loopback clients against none (target within 10 %) and the server thread's CPU (target under
# 10 % of a core).
set -e
here=$(dirname "$0")
bin=${1:-$here/../build/bin/corvane_bench_wmrt}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bin" --benchmark_filter=BM_PullClients --benchmark_format=json >"$out"
python3 - "$out" <<'PY'
import json, sys
b = {x["name"]: x for x in json.load(open(sys.argv[1]))["benchmarks"]}
none, many = b["BM_PullClients/0/iterations:1"], b["BM_PullClients/50/iterations:1"]
print("stream %.2f Mb/s; 50 clients served %d, each read %.2f Mb/s" % (many["stream_mbps"], many["clients_served"],
      many["client_mbps_each"]))
print("WriteSample p99: %.0f us with 50 clients, %.0f us with none, ratio %.2f (target <= 1.10)" % (
      many["p99_us"], none["p99_us"], many["p99_us"] / none["p99_us"]))
print("server thread CPU with 50 clients: %.1f %% of a core (target < 10 %%)" % (100 * many["server_cpu_fraction"]))
PY
