# Sourced by the window scripts on the fixture's Xvfb: takes "tool crvd_tool dir display_file",
# points DISPLAY at the fixture's server (failing without one) and runs in a fresh private home in dir.
tool=$1 crvd_tool=$2 dir=$3 display_file=$4
[ -s "$display_file" ] || { echo "no Xvfb display in $display_file" >&2; exit 1; }
export DISPLAY=$(cat "$display_file")
rm -rf "$dir"
mkdir -p "$dir/home" "$dir/run"
chmod 700 "$dir/run"
export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_DATA_HOME="$dir/home/.local/share" XDG_CONFIG_HOME="$dir/home/.config"
export CORVANE_AUDIO_DEVICE=none
cd "$dir"
