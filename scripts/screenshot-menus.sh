#!/usr/bin/env bash
# Pictures of the main window with each top-level menu open (and the Tools
# menu once more with Windows' tools open), under a virtual X display
# (Xvfb), on a fresh default machine so the user's own machine is not
# touched. ZARNIX_EDITION picks another Windows for the machine (95, 98SE,
# 2000, XP ...; the default machine is XP).
#   scripts/screenshot-menus.sh [OUTPUT-FOLDER] [DPI]
set -euo pipefail
source "$(dirname "$0")/screenshot-setup.sh" build/screenshots/menus "$@"
if [ -n "${ZARNIX_EDITION:-}" ]; then
  build/bin/zarnix-machine --machine "$machine/m" init --edition "$ZARNIX_EDITION" --default >/dev/null
fi
xvfb-run -a -s "-screen 0 1280x900x24 -dpi $dpi" \
  "$bin" --machine "$machine/m" --menus-shot "$out"
