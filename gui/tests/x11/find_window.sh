# Sourced by the scripts that drive windows on the fixture's Xvfb.
# x11_find_window TITLE [SECONDS]: the id of the first shown window whose title matches TITLE (a
# regular expression), looked for until SECONDS (10) have passed; nothing and status 1 if none
# shows. One `xdotool search --sync` is not enough: a search that meets a window going away while
# it looks (a panel closing) ends at once, with nothing found.
x11_find_window() {
  local end=$((SECONDS + ${2:-10})) wid
  while [ "$SECONDS" -lt "$end" ]; do
    wid=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1) || true
    [ -n "$wid" ] && { echo "$wid"; return 0; }
    sleep 0.1
  done
  return 1
}
