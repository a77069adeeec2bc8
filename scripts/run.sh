#!/usr/bin/env bash
# Installs what is missing, builds the program and what it loads (not the tests or benchmarks),
# and runs it: on the display when $DISPLAY is set (a display that does not open is an error),
# else headless, once through start-up, writing the main window to build/corvane.png.
#   bash scripts/run.sh [corvane's arguments, e.g. a document]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_deps
configure default
cmake --build --preset default -j "$(njobs)" --target corvane
if [ -n "${DISPLAY:-}" ]; then
  exec build/bin/corvane "$@"
fi
build/bin/corvane --backend headless --quit-after-start --snapshot "$ROOT/build/corvane.png" "$@"
echo "No display: the program started headless and wrote its main window to $ROOT/build/corvane.png"
