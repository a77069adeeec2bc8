#!/usr/bin/env bash
# Runs every tool line of the README's "Tools" section as written, in a scratch folder whose
# build/ and rsrc/ lead to the real ones, and checks each line's exit status and what it wrote.
# Then every tool answers --help (usage, exit 0) and an unknown option (usage, exit 2), and
# xmlrpc_call exits 1 on a fault answer.
#   scripts/readme_tools.sh SOURCE_DIR BUILD_DIR
set -u
src=$(cd "${1:?source folder}" && pwd)
build=$(cd "${2:?build folder}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/readme_tools.XXXXXX")
server=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/build" "$work/home"
ln -s "$src/rsrc" "$work/rsrc"
ln -s "$build/bin" "$work/build/bin"
ln -s "$build/samples" "$work/build/samples"
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
unset DISPLAY
cd "$work" || exit 1

# The XML-RPC server of the xmlrpc_call line, on a free port of 127.0.0.1 (another copy of the
# tests may run beside this one): the README's port 8765 is replaced by it in that line.
python3 - <<'EOF' > server.log 2>&1 &
import os
from xmlrpc.server import SimpleXMLRPCServer
s = SimpleXMLRPCServer(("127.0.0.1", 0), logRequests=False)
s.register_introspection_functions()
s.register_function(lambda text: text.upper(), "upper")
with open("port.tmp", "w") as f:
    f.write(str(s.server_address[1]))
os.rename("port.tmp", "port.txt")
s.serve_forever()
EOF
server=$!
port=""
for _ in $(seq 100); do
    [ -s port.txt ] && port=$(cat port.txt) && break
    sleep 0.1
done

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# What each line must leave behind: a file (not empty), or a text in what it printed.
expect_for() {
    case "$1" in
    *grell_render*) echo "file text.png" ;;
    *veil_render*) echo "file title.png" ;;
    *nws_gallery*) echo "file gallery.png" ;;
    *layout_dump*) echo "text # gui_alert in 800x600" ;;
    *nerva_render*) echo "file frames/frame-0.png" ;;
    *nerva_play*) echo "file play.wav" ;;
    *ticker_run*) echo "file ticks/live-0.png" ;;
    *ka_switch*) echo "file switch/live-000.png" ;;
    *ka_assets*) echo "text <!-- shots -->" ;;
    *nuvo_draw*) echo "file object.png" ;;
    *nuvo_render*) echo "file scene.png" ;;
    *qtmovie_tool*) echo "text track 0: video" ;;
    *asf_record*) echo "file recording.wmv" ;;
    *capt_probe*) echo "text capture device" ;;
    *"presets_menu --user"*) echo "file home/.local/share/Ostrel Software/user_encoder_presets.xml" ;;
    *presets_menu*) echo "text presets supported" ;;
    *xmlrpc_call*) echo "text methodResponse" ;;
    *corvane_record*) echo "file rec/recording.wmv" ;;
    *"crvd_tool new"*) echo "file show.crvd" ;;
    *"crvd_tool info"*) echo "text version:" ;;
    *"crvd_tool icons"*) echo "text icons/" ;;
    *"crvd_tool show"*) echo "file demo.crvd" ;;
    *urvo_demo*) echo "file demo.png" ;;
    *export_settings_demo*) echo "file settings.png" ;;
    *) echo "none" ;;
    esac
}

[ -n "$port" ] || fail "the XML-RPC server did not start: $(cat server.log)"
lines=$(awk '/^## Tools/{on=1} /^## /&&!/^## Tools/{on=0} on && /^build\/bin\//' "$src/README.md")
[ -n "$lines" ] || fail "no tool lines in the README"
count=0
while IFS= read -r line; do
    command=$(printf '%s' "$line" | sed -e 's/[[:space:]]\{2,\}#.*$//' -e "s/127\.0\.0\.1:8765/127.0.0.1:${port:-8765}/")
    count=$((count + 1))
    start=$(date +%s%N)
    timeout 120 bash -c "$command" > out.txt 2> err.txt
    status=$?
    echo "[$status] $((($(date +%s%N) - start) / 1000000)) ms  $command"
    if [ "$status" -ne 0 ]; then
        fail "exit $status: $command"
        sed 's/^/    /' err.txt | tail -5
        continue
    fi
    read -r kind what <<< "$(expect_for "$command")"
    case "$kind" in
    file) [ -s "$what" ] || fail "$command wrote no $what" ;;
    text) grep -qF -- "$what" out.txt || { fail "$command printed no \"$what\""; sed 's/^/    /' out.txt | head -5; } ;;
    *) fail "no check for: $command" ;;
    esac
done <<< "$lines"
[ "$count" -ge 20 ] || fail "only $count tool lines in the README"

# Help, unknown options, a fault answer.
for tool in grell_render veil_render nws_gallery layout_dump nerva_render nerva_play ticker_run ka_switch ka_assets \
    ka_draw_resources nuvo_draw nuvo_render nuvo_rsrc3d qtmovie_tool asf_record capt_probe presets_menu xmlrpc_call \
    corvane_record crvd_tool urvo_demo export_settings_demo widget_gallery; do
    bin="build/bin/$tool"
    [ -x "$bin" ] || { fail "$tool is not built"; continue; }
    timeout 30 "$bin" --help > out.txt 2> err.txt
    status=$?
    { [ "$status" -eq 0 ] && grep -q "^usage: $tool" out.txt; } || fail "$tool --help: exit $status, no usage on stdout"
    timeout 30 "$bin" --no-such-option > out.txt 2> err.txt
    status=$?
    { [ "$status" -eq 2 ] && grep -q "usage: $tool" err.txt; } || fail "$tool --no-such-option: exit $status, no usage on stderr"
done
timeout 60 build/bin/xmlrpc_call "http://127.0.0.1:${port:-8765}/RPC2" no.such.method > out.txt 2> err.txt
status=$?
{ [ "$status" -eq 1 ] && grep -q "fault" err.txt; } || fail "xmlrpc_call on a fault answer: exit $status"
timeout 60 build/bin/xmlrpc_call http://127.0.0.1:1/RPC2 upper x > out.txt 2> err.txt
status=$?
{ [ "$status" -eq 1 ] && grep -q "cannot be reached" err.txt; } || fail "xmlrpc_call without a server: exit $status, $(cat err.txt)"

echo "$count README lines, $failures failures"
[ "$failures" -eq 0 ]
