#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program (until it exists: the framework's demo).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_deps
configure_build default
if [ -x build/bin/corvane ]; then
  exec build/bin/corvane "$@"
fi
# Until then the framework's demo: on the display when there is one, else a headless snapshot.
if [ -x build/bin/urvo_demo ]; then
  if [ -n "${DISPLAY:-}" ]; then
    exec build/bin/urvo_demo "$@"
  fi
  build/bin/urvo_demo --backend headless --size 1024x700 --snapshot urvo_demo.png "$@" || exit $?
  echo "urvo_demo.png written (no display)"
  exit 0
fi
for b in build/bin/corvane_bench_*; do
  [ -x "$b" ] && "$b" --benchmark_min_time=0.05 "$@"
done
