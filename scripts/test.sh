#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Exits non-zero on any failure.
# Default preset: every suite. CORVANE_SANITIZERS="asan tsan" (the default) adds the sanitizer
# passes, each building only the test programs it needs and running only the suites labelled
# "asan" / "tsan"; set it empty to skip them. CORVANE_SANITIZE_ALL=1 runs every suite under each
# sanitizer instead (slow: for a local check, not for CI). With CI set, a warning of the default
# pass (which compiles everything) is an error; the sanitizer passes compile the same code again
# and only show theirs (the instrumentation's own false alarms must not fail CI).
# At the end: each pass's configure, build and test seconds and test count, its ten slowest
# compile units and its ten slowest tests (cut by awk, which reads to the end: "head" would stop
# sort with SIGPIPE, and pipefail would end the script).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_deps
bash "$ROOT/scripts/check_deps.sh"

werror=-DCORVANE_WERROR=OFF
[ -n "${CI:-}" ] && werror=-DCORVANE_WERROR=ON

total=$SECONDS
status=0
rows=()
details=()
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# The ten compile units of the last build in <dir>/.ninja_log that took longest ("12.3 s  file.o").
slowest_units() {
  [ -f "$1/.ninja_log" ] || return 0
  # Ninja appends each run's entries in the order they finish: the last run is the tail after the
  # last drop of the end time.
  awk -F'\t' '!/^#/ { n++; start[n] = $1; end[n] = $2; out[n] = $4 }
    END {
      first = 1
      for (i = 2; i <= n; i++) if (end[i] + 0 < end[i - 1] + 0) first = i
      for (i = first; i <= n; i++) if (out[i] ~ /\.(o|gch)$/) printf "%8.1f s  %s\n", (end[i] - start[i]) / 1000, out[i]
    }' "$1/.ninja_log" | sort -rn | awk 'NR <= 10'
}

# The ten slowest tests of a ctest log ("  3.21 s  Suite.Test").
slowest_tests() {
  awk '/Test +#[0-9]+: / && $NF == "sec" { for (i = 1; i < NF; i++) if ($i ~ /^#[0-9]+:$/) print $(NF - 1), $(i + 1) }' "$1" |
    sort -rn | awk 'NR <= 10 { printf "%8.2f s  %s\n", $1, $2 }'
}

# pass <preset> <configure args...> -- <build args...> -- <ctest args...>
pass() {
  local preset=$1; shift
  local conf=() build=() tests=()
  while [ "$1" != "--" ]; do conf+=("$1"); shift; done; shift
  while [ "$1" != "--" ]; do build+=("$1"); shift; done; shift
  tests=("$@")
  echo "== $preset =="
  local t0=$SECONDS
  configure "$preset" "${conf[@]}"
  local t1=$SECONDS
  local built=ok
  cmake --build --preset "$preset" -j "$(njobs)" "${build[@]}" || { built=failed; status=1; }
  local t2=$SECONDS
  local log="$logs/$preset.log" count="-"
  if [ $built = ok ]; then
    { ctest --preset "$preset" -j "$(njobs)" "${tests[@]}" || echo "ctest failed" >"$log.failed"; } 2>&1 | tee "$log"
    [ -f "$log.failed" ] && status=1
    count=$(sed -n -E 's/^.* tests failed out of ([0-9]+).*$/\1/p' "$log" | tail -n1)
  else
    : >"$log"
  fi
  local t3=$SECONDS
  rows+=("$(printf '%-8s %9d %7d %6d %7s %7d' "$preset" $((t1 - t0)) $((t2 - t1)) $((t3 - t2)) "${count:-0}" $((t3 - t0)))")
  details+=("== $preset: ten slowest compile units" "$(slowest_units "$(binary_dir "$preset")")"
            "== $preset: ten slowest tests" "$(slowest_tests "$log")")
}

pass default "$werror" -- -- || true

for preset in ${CORVANE_SANITIZERS-asan tsan}; do
  if [ -n "${CORVANE_SANITIZE_ALL:-}" ]; then
    pass "$preset" -DCORVANE_WERROR=OFF -DCORVANE_SANITIZE_ALL=ON -- --target test_programs -- --no-tests=ignore
  else
    # A pass whose label has no test yet is not a failure; a failing test is.
    pass "$preset" -DCORVANE_WERROR=OFF -DCORVANE_SANITIZE_ALL=OFF -- --target test_programs -- -L "^${preset}\$" --no-tests=ignore
  fi
done

printf '%s\n' "${details[@]}"
echo "== times (seconds)"
echo "pass     configure   build   tests   count   total"
printf '%s\n' "${rows[@]}"
echo "total: $((SECONDS - total)) s"
exit $status
