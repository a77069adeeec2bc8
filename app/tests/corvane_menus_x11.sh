#!/usr/bin/env bash
# The program's menus on the fixture's Xvfb, driven by XTest: File > New opens a second main
# window; Alt+F then O (Open's mnemonic), a path typed into the panel and Return open a document;
# Help > About shows its alert (a dialog window holding text ink and a button); a damaged document
# chosen in the panel is told in an alert that stays after the panel closed; File > Quit exits 0;
# a missing document on the command line is told and a new document opens.
# Without the server it fails.
set -euo pipefail
corvane=$1 dir=$2 display_file=$3 document=$4
[ -s "$display_file" ] || { echo "no Xvfb display in $display_file" >&2; exit 1; }
export DISPLAY=$(cat "$display_file")
. "$(dirname "$0")/program_home.sh"
. "$(dirname "$0")/../../gui/tests/x11/find_window.sh"
program_home "$dir"
mkdir -p "$dir/home/Documents"
cp "$document" "$dir/home/Documents/show.crvd"
cd "$dir"
"$corvane" --backend x11 >corvane.log 2>&1 &
pid=$!
cleanup() { kill "$pid" 2>/dev/null || true; }
trap cleanup EXIT
fail() { echo "$1" >&2; cat corvane.log >&2; exit 1; }
# find_window TITLE: the shown window of that title, looked for until 20 s have passed.
find_window() { x11_find_window "$1" 20 || true; }
# open_by_panel NAME WHAT: Alt+F, O from the main window; NAME typed at the end of the open panel's
# folder line (the documents folder), Return.
open_by_panel() {
  xdotool windowfocus --sync "$main" 2>/dev/null || xdotool mousemove --window "$main" 300 300 click 1
  sleep 0.3
  xdotool key alt+f
  sleep 0.4
  xdotool key o
  panel=$(find_window '^Open File$')
  [ -n "$panel" ] || fail "Alt+F, O opened no file panel$2"
  sleep 0.5
  xdotool mousemove --window "$panel" 560 24 click 1
  sleep 0.2
  xdotool key End
  xdotool type --delay 20 "/$1"
  xdotool key Return
}

main=$(find_window '^Corvane - Untitled 1$')
[ -n "$main" ] || fail "main window not found"
sleep 0.5
# File > New: the menu title, then its first item.
xdotool mousemove --window "$main" 22 10 click 1
sleep 0.4
xdotool mousemove --window "$main" 40 35 click 1
second=$(find_window '^Corvane - Untitled 2$')
[ -n "$second" ] || fail "File > New opened no second main window"
echo "File > New: window $second"

# Alt+F, O: the open panel; the document's path typed at the end of its folder line, Return.
open_by_panel show.crvd ""

opened=$(find_window '^Corvane - show$')
[ -n "$opened" ] || fail "the typed document did not open"
echo "Open: window $opened"

# Help > About: an alert window over the main window, with text ink and a button.
xdotool windowfocus --sync "$main" 2>/dev/null || xdotool mousemove --window "$main" 300 300 click 1
sleep 0.3
xdotool key alt+h
sleep 0.4
xdotool key a
sleep 1
about=""
for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
  case " $main $second $opened " in *" $w "*) continue ;; esac
  geometry=$(xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/^ *Geometry: *//p')
  [ -n "$geometry" ] || continue
  about=$w
done
[ -n "$about" ] || fail "Help > About showed no alert"
import -window "$about" about.png
# Structure, not pixels: most of the dialog is its background, some pixels are dark text ink, and
# the button's frame gives a second light shade.
colours=$(convert about.png -format '%k' info:)
dark=$(convert about.png -colorspace Gray -threshold 35% -negate -format '%[fx:mean*w*h]' info:)
echo "about: $(identify -format '%wx%h' about.png), $colours colours, ${dark%%.*} ink pixels"
[ "$colours" -ge 3 ] || fail "the alert shows no text or button"
[ "${dark%%.*}" -ge 50 ] || fail "the alert shows no text ink"
xdotool key Return
sleep 0.5

# A damaged document chosen in the panel: the alert that says so stands once the panel is gone.
printf 'not a document' > "$dir/home/Documents/damaged.crvd"
open_by_panel damaged.crvd " for the damaged document"
for _ in $(seq 1 100); do
  [ -z "$(xdotool search --onlyvisible --name '^Open File$' 2>/dev/null)" ] && break
  sleep 0.05
done
damaged=""
for _ in $(seq 1 40); do
  for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    case " $main $second $opened " in *" $w "*) continue ;; esac
    damaged=$w
  done
  [ -n "$damaged" ] && break
  sleep 0.05
done
[ -n "$damaged" ] || fail "File > Open of a damaged document showed no alert"
echo "damaged document: alert $damaged"
xdotool windowfocus --sync "$damaged" 2>/dev/null || true
xdotool key Return
sleep 0.5

# File > Quit: Alt+F, Q.
xdotool windowfocus --sync "$main" 2>/dev/null || xdotool mousemove --window "$main" 300 300 click 1
sleep 0.3
xdotool key alt+f
sleep 0.4
xdotool key q
for _ in $(seq 1 200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
if kill -0 "$pid" 2>/dev/null; then fail "File > Quit did not quit"; fi
trap - EXIT
wait "$pid"

# A document on the command line that is not there: its alert, then the program goes on with a
# new document.
"$corvane" --backend x11 "$dir/home/Documents/not-there.crvd" >corvane-missing.log 2>&1 &
pid=$!
trap cleanup EXIT
missing=""
for _ in $(seq 1 200); do
  for w in $(xdotool search --onlyvisible --name '^Corvane$' 2>/dev/null); do
    geometry=$(xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/^ *Geometry: *//p')
    # The alert is lower than the splash (452x233), whatever width its text gives it.
    [ "${geometry#*x}" -le 200 ] 2>/dev/null && missing=$w
  done
  [ -n "$missing" ] && break
  sleep 0.05
done
[ -n "$missing" ] || fail "a missing document on the command line showed no alert"
# Return answers the alert once it has the focus (found as soon as it maps, it may not have it
# yet): asked again, bounded, until a document's window follows.
untitled=""
for _ in 1 2 3 4 5; do
  xdotool windowraise "$missing" 2>/dev/null || true
  xdotool windowfocus --sync "$missing" 2>/dev/null || true
  xdotool key Return
  untitled=$(x11_find_window '^Corvane - ' 4 || true)
  [ -n "$untitled" ] && break
done
[ -n "$untitled" ] || fail "after the missing document's alert the program opened no document"
echo "missing document: alert $missing, then window $untitled"
kill "$pid" 2>/dev/null || true
trap - EXIT
