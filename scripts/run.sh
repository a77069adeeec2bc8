#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program (until it exists: the benchmarks).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_deps
configure_build default
if [ -x build/bin/corvane ]; then
  exec build/bin/corvane "$@"
fi
for b in build/bin/corvane_bench_*; do
  [ -x "$b" ] && "$b" --benchmark_min_time=0.05 "$@"
done
