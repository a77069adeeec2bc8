#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Exits non-zero on any failure.
# CORVANE_SANITIZERS="asan tsan" (the default) adds sanitizer runs; set it empty to skip them.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_deps

start=$SECONDS
configure_build default
ctest --preset default -j "$(njobs)"
echo "== default: $((SECONDS - start)) s"

for preset in ${CORVANE_SANITIZERS-asan tsan}; do
  echo "== $preset =="
  start=$SECONDS
  configure_build "$preset"
  ctest --preset "$preset" -j "$(njobs)"
  echo "== $preset: $((SECONDS - start)) s"
done
