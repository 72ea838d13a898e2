#!/usr/bin/env bash
# Defragments the default machine's FAT32 drive D: in the window under a
# virtual X display (Xvfb) and saves a PNG of the window afterwards. Works
# on a fresh throw-away machine, so the user's own machine is not touched.
#   scripts/screenshot-default-machine.sh [OUTPUT.png] [DPI]
#   ZARNIX_SCREENSHOT_DRIVE=E:   (another drive of the default machine)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/default-machine-defragmented.png}"
dpi="${2:-96}"
bin=build/bin/zarnix
[ -x "$bin" ] || bash scripts/build.sh
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (package xvfb)" >&2; exit 1; }
machine="$(mktemp -d)"
trap 'rm -rf "$machine"' EXIT
mkdir -p "$(dirname "$out")"
xvfb-run -a -s "-screen 0 1280x900x24 -dpi $dpi" \
  "$bin" --machine "$machine/m" --defrag-first "${ZARNIX_SCREENSHOT_DRIVE:-D:}" --screenshot "$out"
echo "$out"
