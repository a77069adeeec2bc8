#!/usr/bin/env bash
# The main window on the fixture's Xvfb, through corvane_window: the screen's live view shows the
# live picture (the blank shot: black), and a real pointer click (xdotool) on the first transition
# button makes it the current one (pressed; the second unpressed). Without the server it fails.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/x11_window_home.sh"
"$crvd_tool" new show.crvd
printf '%s\n' 'advance 200' 'frame trans_pop_0' 'frame kam_live_videoview' 'wait 6000' \
  'expect trans_pop_0 valu true' 'expect trans_pop_1 valu false' >click.script
"$tool" --doc show.crvd --window main_win --script click.script --backend x11 >out.txt 2>err.txt &
pid=$!
cleanup() { kill "$pid" 2>/dev/null || true; }
trap cleanup EXIT
for _ in $(seq 1 400); do
  grep -q '^frame kam_live_videoview' out.txt 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || { echo "the tool ended early" >&2; cat err.txt >&2; exit 1; }
  sleep 0.05
done
read -r _ _ bx by bw bh < <(grep '^frame trans_pop_0' out.txt)
read -r _ _ lx ly lw lh < <(grep '^frame kam_live_videoview' out.txt)
wid=$(timeout 10 xdotool search --sync --onlyvisible --name '^Corvane - show$' | head -n1)
[ -n "$wid" ] || { echo "main window not found" >&2; exit 1; }
# The views sit below the menu bar: the window's height less the root view's.
menu=22
import -window "$wid" screen.png
# The live view less a 4-pixel margin.
iw=$((lw - 8)) ih=$((lh - 8)) ix=$((lx + 4)) iy=$((ly + menu + 4))
area=$((iw * ih))
black=$(convert screen.png -crop "${iw}x${ih}+${ix}+${iy}" +repage -alpha off -threshold 5% -negate \
  -format '%[fx:round(mean*w*h)]' info:)
echo "live view black: $black of $area"
[ "$black" -ge $((area * 9 / 10)) ] || { echo "the live view does not show the live picture" >&2; exit 1; }
xdotool mousemove --window "$wid" $((bx + 30)) $((by + menu + bh / 2)) click 1
set +e
wait "$pid"
code=$?
set -e
trap - EXIT
cat err.txt >&2
[ "$code" = 0 ] || { echo "the click did not make the first button current (exit $code)" >&2; exit 1; }
