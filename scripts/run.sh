#!/usr/bin/env bash
# Installs what is missing, builds the program with every plug-in it loads and the tools and sample
# movie the README's "Tools" section uses (not the tests or benchmarks), and runs it: on the display
# when $DISPLAY is set (a display that does not open is an error), else headless, once through
# start-up, writing the main window to build/corvane.png.
#   bash scripts/run.sh [corvane's arguments, e.g. a document]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_deps
configure default
# The tools of the README's "Tools" section, by the build/bin/ paths its lines run, and those whose
# help scripts/readme_tools.sh asks for.
mapfile -t tools < <({ sed -n '/^## Tools/,/^## /p' "$ROOT/README.md" | grep -o 'build/bin/[A-Za-z0-9_]*' |
  sed 's|build/bin/||'; sed -n '/^for tool in/,/; do$/p' "$ROOT/scripts/readme_tools.sh" |
  sed -e 's/^for tool in//' -e 's/; do$//' -e 's/\\$//' | tr ' ' '\n'; } | grep -E '^[A-Za-z0-9_]+$' | sort -u)
cmake --build --preset default -j "$(njobs)" --target corvane sample_movie "${tools[@]}"
if [ -n "${DISPLAY:-}" ]; then
  exec build/bin/corvane "$@"
fi
build/bin/corvane --backend headless --quit-after-start --snapshot "$ROOT/build/corvane.png" "$@"
echo "No display: the program started headless and wrote its main window to $ROOT/build/corvane.png"
