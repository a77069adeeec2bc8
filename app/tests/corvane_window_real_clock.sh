#!/usr/bin/env bash
# corvane_window on real clocks without X: the lines print, cell and item write for the show's main
# window, await and until passing in time; a row, an item or a file that is not there fails its line.
set -euo pipefail
tool=$1 crvd_tool=$2 dir=$3
rm -rf "$dir"
mkdir -p "$dir/home"
cd "$dir"
export HOME="$dir/home" XDG_DATA_HOME="$dir/home/.local/share" XDG_CONFIG_HOME="$dir/home/.config"
fail() { echo "$1" >&2; cat out.txt err.txt >&2 2>/dev/null || true; exit 1; }
"$crvd_tool" show show.crvd media >/dev/null
touch ready
printf '%s\n' 'until ready 10000' 'advance 300' 'frame kam_gridflow' 'cell kam_gridflow name red.png' \
  'cell kam_gridflow name green.png' 'frame kam_duration' 'item kam_duration kam_speed_fast' \
  'item kam_duration cmd_main_go_slowest' 'frame trans_pop_1' 'item trans_pop_1 Smooth' \
  'print kam_duration sele' 'await kam_duration sele 2 2000' >lines.script
"$tool" --doc show.crvd --window main --script lines.script --clock real >out.txt 2>err.txt || fail "the script failed"
cat out.txt
line() { grep "^$1 " out.txt | head -n1; }
read -r _ _ gx gy gw gh < <(line "frame kam_gridflow")
read -r _ _ rx ry rw rh < <(line "cell kam_gridflow")
read -r _ _ cx cy cw ch < <(grep "^cell kam_gridflow " out.txt | sed -n 2p)
# The first two cells side by side along the grid's top, the first at its left.
[ "$rx" = "$gx" ] && [ "$ry" = "$gy" ] || fail "the first cell is not at the grid's top left"
[ "$rw" -gt 8 ] && [ "$rh" -gt 8 ] || fail "the first cell has no size"
[ "$cx" = $((rx + rw)) ] && [ "$cy" = "$ry" ] && [ "$cw" = "$rw" ] || fail "the second cell is not beside the first"
# The items' rows of 22 pixels below the popup, inside a frame of 2.
read -r _ _ dx dy dw dh < <(line "frame kam_duration")
read -r _ _ _ fx fy fw fh < <(line "item kam_duration kam_speed_fast")
read -r _ _ _ sx sy _ sh < <(line "item kam_duration cmd_main_go_slowest")
[ "$sx" = $((dx + 2)) ] && [ "$sy" = $((dy + dh + 2)) ] && [ "$sh" = 22 ] || fail "the first item is misplaced"
[ "$fx" = "$sx" ] && [ "$fy" = $((sy + 3 * 22)) ] && [ "$fw" -ge 116 ] || fail "the fourth item is misplaced"
read -r _ _ tx ty tw th < <(line "frame trans_pop_1")
read -r _ _ _ mx my _ _ < <(line "item trans_pop_1 Smooth")
[ "$mx" = $((tx + 2)) ] && [ $(((my - ty - th - 2) % 22)) = 0 ] && [ "$my" -gt $((ty + th)) ] ||
  fail "Smooth is not on a row of its menu"
grep -qx "print kam_duration sele 2" out.txt || fail "no print line"
# Each failing line ends the tool with 1 and names the line.
for bad in 'cell kam_gridflow name nothing.png' 'item kam_duration nothing' 'item kam_gridflow Smooth' \
  'cell kam_duration name red.png' 'until never 300' 'await kam_duration sele 4 300'; do
  printf '%s\n' "$bad" >bad.script
  set +e
  timeout 60 "$tool" --doc show.crvd --window main --script bad.script --clock real >/dev/null 2>bad.txt
  code=$?
  set -e
  [ "$code" = 1 ] && grep -q "line 1 failed: $bad" bad.txt || fail "'$bad' gave $code: $(cat bad.txt)"
done
# Bad forms are a bad script.
for bad in 'until ready' 'await kam_duration sele 2' 'cell kam_gridflow name' 'until ready soon'; do
  printf '%s\n' "$bad" >bad.script
  set +e
  "$tool" --doc show.crvd --window main --script bad.script --clock real >/dev/null 2>&1
  code=$?
  set -e
  [ "$code" = 2 ] || fail "'$bad' gave $code, not a bad script"
done
