#!/usr/bin/env bash
# The program headless under a session bus of the test's own: scripts/automation_example.sh drives
# it with gdbus and quits it by "execute" "cmd_quit"; the program exits 0 and has written its
# activation file.
set -euo pipefail
corvane=$1 example=$2 dir=$3
. "$(dirname "$0")/program_home.sh"
program_home "$dir"
export NWS_HEADLESS_CLOCK=real
unset DISPLAY
cd "$dir"
daemon=""
program=""
cleanup() {
  [ -z "$program" ] || kill "$program" 2>/dev/null || true
  [ -z "$daemon" ] || kill "$daemon" 2>/dev/null || true
}
trap cleanup EXIT
dbus-daemon --session --nofork --nopidfile --print-address=3 3>address &
daemon=$!
for _ in $(seq 100); do [ -s address ] && break; sleep 0.1; done
[ -s address ] || { echo "no dbus-daemon" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 address)

"$corvane" --backend headless >program.log 2>&1 &
program=$!
status=0
timeout 60 "$example" || { echo "the example failed" >&2; status=1; }
code=""
for _ in $(seq 300); do
  if ! kill -0 "$program" 2>/dev/null; then
    wait "$program" && code=0 || code=$?
    break
  fi
  sleep 0.1
done
program_pid=$program
program=""
if [ -z "$code" ]; then
  echo "the program did not quit" >&2
  kill "$program_pid" 2>/dev/null || true
  status=1
elif [ "$code" != 0 ]; then
  echo "the program exited $code" >&2
  status=1
fi
service="$XDG_DATA_HOME/dbus-1/services/com.ostrel.Corvane.service"
grep -q "^Exec='" "$service" || { echo "no activation file" >&2; status=1; }
[ "$status" = 0 ] || tail -n 30 program.log >&2
exit $status
