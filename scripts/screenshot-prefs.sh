#!/usr/bin/env bash
# Pictures of every preferences page under a virtual X display (Xvfb), on
# a fresh default machine (Windows XP) and, for the pages that differ on
# Windows 9x, on a fresh Windows 98 SE machine. The user's own machines are
# not touched.
#   scripts/screenshot-prefs.sh [OUTPUT-FOLDER] [DPI]
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/screenshots}"
dpi="${2:-96}"
# The developer program: the window with its picture modes (never installed).
bin=build/bin/zarnix-scripted
tool=build/bin/zarnix-machine
[ -x "$bin" ] && [ -x "$tool" ] || bash scripts/build.sh zarnix-scripted zarnix-machine
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (package xvfb)" >&2; exit 1; }
machines="$(mktemp -d)"
trap 'rm -rf "$machines"' EXIT
mkdir -p "$out"

shot() {  # machine file-name page-title
  xvfb-run -a -s "-screen 0 1280x900x24 -dpi $dpi" \
    "$bin" --machine "$1" --prefs-shot "$3" --screenshot "$out/prefs-$2.png"
  echo "$out/prefs-$2.png"
}

xp="$machines/xp"
shot "$xp" about "About Zarnix"
shot "$xp" defrag-1 "Defrag preferences"
shot "$xp" defrag-2 "Defrag preferences:2"
shot "$xp" schedule "Scheduled defrag preferences"
shot "$xp" batch "Batch defrag preferences"
shot "$xp" view "View preferences"
shot "$xp" clean-restart "Clean restart"
shot "$xp" erase "X free space"

# Windows 98 SE: the Defrag page shows "Sharing" in place of "Packing style".
nine="$machines/98se"
"$tool" --machine "$nine" init --edition 98SE --default >/dev/null
shot "$nine" defrag-1-98se "Defrag preferences"

# The tune-up pages: the system, Internet, display and MFT pages on XP, and
# the system and Internet pages as Windows 98 SE shows them.
shot "$xp" tuneup-system "Tuneup"
shot "$xp" tuneup-internet "Internet tuneup"
shot "$xp" tuneup-display "Display"
shot "$xp" tuneup-mft "MFT tuneup"
shot "$nine" tuneup-system-98se "Tuneup"
shot "$nine" tuneup-internet-98se "Internet tuneup"
