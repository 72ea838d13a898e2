#!/usr/bin/env bash
# Pictures of the tools window on a fresh default machine under a virtual
# X display (Xvfb): the fragmented files of D: after an analysis, and the
# Detail list that a click on a map cell holding a fragmented file opens.
# The user's own machine is not touched.
#   scripts/screenshot-tools.sh [OUTPUT-FOLDER] [DPI]
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/screenshots}"
dpi="${2:-96}"
bin=build/bin/zarnix
[ -x "$bin" ] || bash scripts/build.sh
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (package xvfb)" >&2; exit 1; }
machine="$(mktemp -d)"
trap 'rm -rf "$machine"' EXIT
mkdir -p "$out"
for kind in fragmented detail; do
  xvfb-run -a -s "-screen 0 1280x900x24 -dpi $dpi" \
    "$bin" --machine "$machine/m" --tools-shot "$kind:D" --screenshot "$out/tools-$kind.png"
  echo "$out/tools-$kind.png"
done
