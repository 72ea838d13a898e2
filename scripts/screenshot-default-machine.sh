#!/usr/bin/env bash
# Runs a drive operation on the default machine in the window under a
# virtual X display (Xvfb) and saves a PNG of the window afterwards. Works
# on a fresh throw-away machine, so the user's own machine is not touched.
#   scripts/screenshot-default-machine.sh [OUTPUT.png] [DPI]
#   ZARNIX_SCREENSHOT_DRIVE=E:         (another drive of the default machine; D: by default)
#   ZARNIX_SCREENSHOT_ACTION=analyze   (analyze instead of defragment)
#   scripts/screenshot-default-machine.sh --pair [DIR]
#       both pictures a new user meets first: D: after Analyze and E: after
#       a defragment, as DIR/d-analyzed.png and DIR/e-defragmented.png.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--pair" ]; then
  dir="${2:-build}"
  ZARNIX_SCREENSHOT_DRIVE=D: ZARNIX_SCREENSHOT_ACTION=analyze "$0" "$dir/d-analyzed.png"
  ZARNIX_SCREENSHOT_DRIVE=E: ZARNIX_SCREENSHOT_ACTION=defrag "$0" "$dir/e-defragmented.png"
  exit 0
fi
action="${ZARNIX_SCREENSHOT_ACTION:-defrag}"
case "$action" in
  analyze) first=--analyze-first ;;
  defrag) first=--defrag-first ;;
  *) echo "ZARNIX_SCREENSHOT_ACTION must be analyze or defrag" >&2; exit 2 ;;
esac
case "$action" in analyze) name=analyzed ;; *) name=defragmented ;; esac
out="${1:-build/default-machine-${name}.png}"
dpi="${2:-96}"
# The developer program: the window with its picture modes (never installed).
bin=build/bin/zarnix-scripted
[ -x "$bin" ] || bash scripts/build.sh zarnix-scripted
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (package xvfb)" >&2; exit 1; }
machine="$(mktemp -d)"
trap 'rm -rf "$machine"' EXIT
mkdir -p "$(dirname "$out")"
xvfb-run -a -s "-screen 0 1280x900x24 -dpi $dpi" \
  "$bin" --machine "$machine/m" "$first" "${ZARNIX_SCREENSHOT_DRIVE:-D:}" --screenshot "$out"
echo "$out"
