#!/usr/bin/env bash
# Starts or stops the Xvfb the x11-labelled tests run under, on a free display picked by Xvfb
# itself (-displayfd). "start DIR [WxH]" writes DIR/display (":N") and DIR/pid (screen 1280x1024
# unless given); "stop DIR" ends that Xvfb.
set -euo pipefail
cmd=$1 dir=$2 size=${3:-1280x1024}
case "$cmd" in
start)
  mkdir -p "$dir"
  rm -f "$dir/display" "$dir/pid"
  exec 3>"$dir/display.fd"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset >"$dir/xvfb.log" 2>&1 &
  echo $! >"$dir/pid"
  exec 3>&-
  for _ in $(seq 1 100); do
    if [ -s "$dir/display.fd" ]; then
      echo ":$(head -n1 "$dir/display.fd")" >"$dir/display"
      exit 0
    fi
    sleep 0.05
  done
  echo "Xvfb did not start" >&2
  cat "$dir/xvfb.log" >&2 || true
  exit 1
  ;;
stop)
  if [ -s "$dir/pid" ]; then
    kill "$(cat "$dir/pid")" 2>/dev/null || true
  fi
  rm -f "$dir/pid" "$dir/display" "$dir/display.fd"
  ;;
esac
