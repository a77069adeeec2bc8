#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Exits non-zero on any failure.
# Default preset: every suite. CORVANE_SANITIZERS="asan tsan" (the default) adds the sanitizer
# passes, each building only the test programs it needs and running only the suites labelled
# "asan" / "tsan"; set it empty to skip them. CORVANE_SANITIZE_ALL=1 runs every suite under each
# sanitizer instead (slow: for a local check, not for CI).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_deps

total=$SECONDS
report=()
status=0

start=$SECONDS
configure_build default
built=$((SECONDS - start))
ctest --preset default -j "$(njobs)" || status=1
report+=("default: build ${built} s, tests $((SECONDS - start - built)) s")
echo "== default: $((SECONDS - start)) s"

for preset in ${CORVANE_SANITIZERS-asan tsan}; do
  echo "== $preset =="
  start=$SECONDS
  if [ -n "${CORVANE_SANITIZE_ALL:-}" ]; then
    cmake --preset "$preset" -DCORVANE_SANITIZE_ALL=ON >/dev/null
    labels=()
  else
    cmake --preset "$preset" -DCORVANE_SANITIZE_ALL=OFF >/dev/null
    labels=(-L "^${preset}\$")
  fi
  cmake --build --preset "$preset" -j "$(njobs)" --target test_programs
  built=$((SECONDS - start))
  # A pass whose label has no test yet is not a failure; a failing test is.
  ctest --preset "$preset" -j "$(njobs)" "${labels[@]}" --no-tests=ignore || status=1
  report+=("$preset: build ${built} s, tests $((SECONDS - start - built)) s")
  echo "== $preset: $((SECONDS - start)) s"
done

echo "== times"
printf '   %s\n' "${report[@]}"
echo "   total: $((SECONDS - total)) s"
exit $status
