#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Exits non-zero on any failure.
# CORVANE_SANITIZERS="asan tsan" (the default) adds sanitizer runs; set it empty to skip them.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_deps

configure_build default
ctest --preset default -j "$(njobs)"

for preset in ${CORVANE_SANITIZERS-asan tsan}; do
  echo "== $preset =="
  configure_build "$preset"
  ctest --preset "$preset" -j "$(njobs)"
done
