#!/usr/bin/env bash
# Drives a running corvane over the user's session bus with gdbus: finds the main window, reads and
# sets its title, reads a view, lists the documents and quits by "execute" "cmd_quit".
#   build/bin/corvane &  scripts/automation_example.sh
# The object tree: gdbus introspect --session --dest com.ostrel.Corvane --object-path /com/ostrel/Corvane --recurse
set -euo pipefail
dest=com.ostrel.Corvane
root=/com/ostrel/Corvane
app=com.ostrel.Corvane.Application

call() {   # object path, interface.method, arguments...
  gdbus call --session --dest "$dest" --object-path "$1" --method "$2" "${@:3}"
}
# gdbus prints "('text',)", "(objectpath '/path',)" or "(3,)": the value alone.
value() { sed -E "s/^\((objectpath |int32 )?'?//; s/'?,\)$//"; }

# The program takes the name once it has started (up to 30 seconds).
for _ in $(seq 300); do
  if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
       --method org.freedesktop.DBus.NameHasOwner "$dest" 2>/dev/null | grep -q true; then
    break
  fi
  sleep 0.1
done

window=$(call "$root" "$app.FindWindow" "" | value)
echo "main window: $window"
title=$(call "$window" com.ostrel.Corvane.Window.Get title | value)
echo "title: $title"
previous=$(call "$window" com.ostrel.Corvane.Window.Set title "Driven by automation" | value)
now=$(call "$window" com.ostrel.Corvane.Window.Get title | value)
echo "title set: $previous -> $now"
[ "$previous" = "$title" ] && [ "$now" = "Driven by automation" ] || { echo "the title did not change" >&2; exit 1; }

view=$(call "$window" com.ostrel.Corvane.Window.FindView kam_live_pane | value)
echo "view kam_live_pane: $view, name $(call "$view" com.ostrel.Corvane.View.Get name | value)"

count=$(call "$root" "$app.WindowCount" | value)
echo "windows: $count"
i=0
while document=$(call "$root" "$app.DocumentByIndex" "$i" 2>/dev/null | value); do
  echo "document $i: $(call "$document" com.ostrel.Corvane.Document.Get name | value)" \
       "path '$(call "$document" com.ostrel.Corvane.Document.Get path | value)'" \
       "modified $(call "$document" com.ostrel.Corvane.Document.Get modified | value)"
  i=$((i + 1))
done
[ "$i" -ge 1 ] || { echo "no document listed" >&2; exit 1; }

call "$window" com.ostrel.Corvane.Window.Set execute cmd_quit >/dev/null
echo "asked to quit"
