#!/usr/bin/env bash
# Shows the main window under a virtual X display (Xvfb) and saves a PNG of
# it, taken by the window itself. The window runs on a throw-away machine
# with the sample drives held in memory, so the map has content.
#   scripts/screenshot-main-window.sh [OUTPUT.png] [DPI]
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/main-window.png}"
dpi="${2:-96}"
# The developer program: the window with its picture modes (never installed).
bin=build/bin/zarnix-scripted
[ -x "$bin" ] || bash scripts/build.sh zarnix-scripted
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (package xvfb)" >&2; exit 1; }
machine="$(mktemp -d)"
trap 'rm -rf "$machine"' EXIT
mkdir -p "$(dirname "$out")"
xvfb-run -a -s "-screen 0 1280x900x24 -dpi $dpi" \
  "$bin" --machine "$machine/m" --demo --screenshot "$out"
echo "$out"
