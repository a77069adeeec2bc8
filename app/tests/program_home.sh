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
