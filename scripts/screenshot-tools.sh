#!/usr/bin/env bash
# Pictures of the tools window on a fresh default machine under a virtual
# X display (Xvfb): the fragmented files of D: after an analysis, and the
# Detail list that a click on a map cell holding a fragmented file opens.
# The user's own machine is not touched.
#   scripts/screenshot-tools.sh [OUTPUT-FOLDER] [DPI]
set -euo pipefail
source "$(dirname "$0")/screenshot-setup.sh" build/screenshots "$@"
for kind in fragmented detail; do
  xvfb-run -a -s "-screen 0 1280x900x24 -dpi $dpi" \
    "$bin" --machine "$machine/m" --tools-shot "$kind:D" --screenshot "$out/tools-$kind.png"
  echo "$out/tools-$kind.png"
done
