#!/usr/bin/env bash
# Pictures of the four tune-up pages of the Settings dialog under a virtual
# X display (Xvfb): the system, Internet and display pages of a fresh
# Windows XP machine, the system and Internet pages of a fresh Windows 98 SE
# machine, and the MFT tuneup page. The user's own machine is not touched.
#   scripts/screenshot-tuneup.sh [OUTPUT-FOLDER] [DPI]
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/screenshots}"
dpi="${2:-96}"
bin=build/bin/zarnix
machine_tool=build/bin/zarnix-machine
[ -x "$bin" ] && [ -x "$machine_tool" ] || bash scripts/build.sh
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (package xvfb)" >&2; exit 1; }
machines="$(mktemp -d)"
trap 'rm -rf "$machines"' EXIT
mkdir -p "$out"
shot() {  # edition, page title, file name
  local m="$machines/$1"
  [ -d "$m" ] || "$machine_tool" --machine "$m" init --edition "$1" >/dev/null
  xvfb-run -a -s "-screen 0 1280x900x24 -dpi $dpi" \
    "$bin" --machine "$m" --prefs-shot "$2" --screenshot "$out/$3"
  echo "$out/$3"
}
shot XP "Tuneup" tuneup-system-xp.png
shot XP "Internet tuneup" tuneup-internet-xp.png
shot XP "Display" tuneup-display-xp.png
shot XP "MFT tuneup" tuneup-mft-xp.png
shot 98SE "Tuneup" tuneup-system-98se.png
shot 98SE "Internet tuneup" tuneup-internet-98se.png
