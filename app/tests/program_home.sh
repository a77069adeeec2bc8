# Sourced by the program's script tests. program_home DIR: DIR made afresh with a private home,
# a private runtime folder (also the machine lock's folder) and XDG folders inside it, and null
# audio, all exported.
program_home() {
  rm -rf "$1"
  mkdir -p "$1/home" "$1/run"
  chmod 700 "$1/run"
  export HOME="$1/home" XDG_RUNTIME_DIR="$1/run" XDG_DATA_HOME="$1/home/.local/share" XDG_CONFIG_HOME="$1/home/.config"
  export CORVANE_AUDIO_DEVICE=none
  # The machine lock in the run's own folder: copies running elsewhere on the machine are not seen.
  export CORVANE_MACHINE_LOCK_DIR="$1/run"
}

# green_screen_media: in ./media, a 3 s green clip with a blue square ("screen.mov") and a red
# picture ("red.png"), both 320x240.
green_screen_media() {
  mkdir -p media
  ffmpeg -v error -f lavfi -i "color=c=0x00D000:s=320x240:r=30:d=3" \
    -vf "drawbox=x=110:y=70:w=100:h=100:color=0x2040E0:t=fill" -pix_fmt yuv420p -c:v mpeg4 -q:v 2 media/screen.mov
  ffmpeg -v error -f lavfi -i color=c=red:s=320x240 -frames:v 1 media/red.png
}
