#!/usr/bin/env bash
# Installs what is missing, builds and runs every test. Exits non-zero on any failure.
# Default preset: every suite. CORVANE_SANITIZERS="tsan asan" (the default) adds the sanitizer
# passes, in that order, each building only the test programs it needs and running only the suites labelled
# "asan" / "tsan"; set it empty to skip them. CORVANE_SANITIZE_ALL=1 runs every suite under each
# sanitizer instead (slow: for a local check, not for CI). With CI set, a warning of the default
# pass (which compiles everything) is an error; the sanitizer passes compile the same code again
# and only show theirs (the instrumentation's own false alarms must not fail CI).
# The tests mostly wait (real-time clocks, players, servers) and leave the cores idle, so the
# sanitizer passes' builds, and then the benchmark programs (not part of the default build's "all"),
# build in the background while the tests before them run, one after the other, in the idle
# scheduling class: they take only the time the tests leave. A benchmark that does not build, or a
# public header that does not compile alone, fails the run. The thread sanitizer's pass comes first: its tests leave the most of the cores idle
# (they mostly wait, and those that run alone take a while), which the builds after it fill; the
# last pass's idle time has no build left to fill it, and the address sanitizer's tests keep the
# cores the busiest.
# At the end: each pass's configure, build and test seconds, the seconds the run waited for the
# build, and the test count; its ten slowest compile units and its ten slowest tests (cut by awk,
# which reads to the end: "head" would stop sort with SIGPIPE, and pipefail would end the script).
# Last, each failed pass with the tests ctest listed as failed, so that the tail of a log shows them.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_deps
bash "$ROOT/scripts/check_deps.sh"

werror=-DCORVANE_WERROR=OFF
lines=
# CI: warnings are errors, and line tables only (nobody debugs a CI build; it compiles faster).
[ -n "${CI:-}" ] && werror=-DCORVANE_WERROR=ON && lines=-DCORVANE_LINE_TABLES=ON

total=$SECONDS
status=0
rows=()
details=()
failures=()
logs=$(mktemp -d)
background=
# (Under set -e a failing command here would become the script's status: the background shell has
# normally ended, and kill then fails.)
trap 'if [ -n "$background" ]; then kill "$background" 2>/dev/null || true; fi; rm -rf "$logs"' EXIT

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

# build <preset> <configure args...> -- <build args...>: configures and builds; writes
# "<configure s> <build s> ok|failed <end>" to $logs/<preset>.built when done (<end> on the run's
# clock: a subshell's SECONDS counts from the script's start).
build() {
  local preset=$1; shift
  local conf=() targets=()
  while [ "$1" != "--" ]; do conf+=("$1"); shift; done; shift
  targets=("$@")
  local t0=$SECONDS built=ok
  configure "$preset" "${conf[@]}"
  local t1=$SECONDS
  cmake --build --preset "$preset" -j "$(njobs)" "${targets[@]}" || built=failed
  echo "$((t1 - t0)) $((SECONDS - t1)) $built $SECONDS" >"$logs/$preset.built"
}

# Moves the calling (sub)shell and what it starts to the idle scheduling class where the system has
# it, else to the lowest nice level.
idle_self() { chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1 || renice -n 19 -p "$BASHPID" >/dev/null 2>&1 || true; }

# Waits until $logs/<name>.built is written (when the background shell ended without writing it, its
# build failed).
wait_built() {
  while [ ! -f "$logs/$1.built" ]; do
    if [ -n "$background" ] && ! kill -0 "$background" 2>/dev/null && [ ! -f "$logs/$1.built" ]; then
      echo "0 0 failed $SECONDS" >"$logs/$1.built"
    fi
    sleep 1
  done
}

# How many tests of a pass run at once: one a core, but twice that for the thread sanitizer's
# suites, which mostly wait (windows, clocks, players, servers): on two cores at one job a core they
# kept the cores more than half idle.
test_jobs() {
  if [ "$1" = tsan ]; then echo $((2 * $(njobs))); else njobs; fi
}

# tests <preset> <since> <ctest args...>: waits for the preset's build (showing its output when it
# ran in the background), runs its tests, and adds its row; the run waited for the build from
# <since> (run's clock) until it ended.
tests() {
  local preset=$1 since=$2; shift 2
  wait_built "$preset"
  [ -f "$logs/$preset.build.log" ] && cat "$logs/$preset.build.log"
  local conf_s build_s built end waited
  read -r conf_s build_s built end <"$logs/$preset.built"
  waited=$((end > since ? end - since : 0))
  local log="$logs/$preset.log" count="-" t1=$SECONDS
  if [ "$built" = ok ]; then
    { ctest --preset "$preset" -j "$(test_jobs "$preset")" "$@" || echo "ctest failed" >"$log.failed"; } 2>&1 | tee "$log"
    if [ -f "$log.failed" ]; then
      status=1
      # ctest's own list of what failed or did not run, repeated at the end where a cut log shows it
      failures+=("== $preset: failed" "$(awk '/^The following tests FAILED:/ { on = 1; next } on && /^\t/ { print; next } { on = 0 }' "$log")")
    fi
    count=$(sed -n -E 's/^.* tests failed out of ([0-9]+).*$/\1/p' "$log" | tail -n1)
  else
    echo "== $preset: the build failed"
    status=1
    failures+=("== $preset: the build failed")
    : >"$log"
  fi
  rows+=("$(printf '%-8s %9d %7d %6d %7d %7s' "$preset" "$conf_s" "$build_s" "$waited" $((SECONDS - t1)) "${count:-0}")")
  details+=("== $preset: ten slowest compile units" "$(slowest_units "$(binary_dir "$preset")")"
            "== $preset: ten slowest tests" "$(slowest_tests "$log")")
}

sanitizers=(${CORVANE_SANITIZERS-tsan asan})
sanitizer_conf() {   # the configure and build arguments of a sanitizer pass
  if [ -n "${CORVANE_SANITIZE_ALL:-}" ]; then echo "-DCORVANE_WERROR=OFF -DCORVANE_SANITIZE_ALL=ON"
  else echo "-DCORVANE_WERROR=OFF -DCORVANE_SANITIZE_ALL=OFF"; fi
}

echo "== default =="
since=$SECONDS
# shellcheck disable=SC2086
build default "$werror" $lines --
background=
(
  idle_self
  for preset in "${sanitizers[@]}"; do
    # shellcheck disable=SC2046
    ( build "$preset" $(sanitizer_conf) -- --target test_programs ) >"$logs/$preset.build.log" 2>&1 ||
      echo "0 0 failed $SECONDS" >"$logs/$preset.built"
  done
  # The default preset's benchmark programs and the check that every public header compiles
  # alone, last: no test needs them.
  t0=$SECONDS built=ok
  cmake --build --preset default -j "$(njobs)" --target benchmarks header_check >"$logs/bench.build.log" 2>&1 || built=failed
  echo "0 $((SECONDS - t0)) $built $SECONDS" >"$logs/bench.built"
) &
background=$!
tests default "$since"

for preset in "${sanitizers[@]}"; do
  echo "== $preset =="
  if [ -n "${CORVANE_SANITIZE_ALL:-}" ]; then
    tests "$preset" "$SECONDS" --no-tests=ignore
  else
    # A pass whose label has no test yet is not a failure; a failing test is.
    tests "$preset" "$SECONDS" -L "^${preset}\$" --no-tests=ignore
  fi
done

since=$SECONDS
wait_built bench
read -r _ bench_s bench_built bench_end <"$logs/bench.built"
if [ "$bench_built" != ok ]; then
  cat "$logs/bench.build.log"
  status=1
  failures+=("== bench: the build of the benchmarks or of the header check failed")
fi
rows+=("$(printf '%-8s %9s %7d %6d %7s %7s' bench - "$bench_s" $((bench_end > since ? bench_end - since : 0)) - -)")

printf '%s\n' "${details[@]}"
echo "== times (seconds)"
echo "pass     configure   build  waited   tests   count"
printf '%s\n' "${rows[@]}"
echo "total: $((SECONDS - total)) s"
[ ${#failures[@]} -gt 0 ] && printf '%s\n' "${failures[@]}"
exit $status
