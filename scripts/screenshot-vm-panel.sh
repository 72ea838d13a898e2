#!/usr/bin/env bash
# Pictures of the main window with the virtual memory setup's stage panel,
# on a fresh default machine under a virtual X display: as the Tools menu's
# start shows it (preparing the drive), and as the restart stages 1, 3 and 4
# show it (XP: "pagefile"), plus stage 3 on Windows 98 SE ("swapfile").
#   scripts/screenshot-vm-panel.sh [OUTPUT-FOLDER] [DPI]
source "$(dirname "$0")/screenshot-setup.sh" build/screenshots "$@"
set -euo pipefail
tool=build/bin/zarnix-machine
[ -x "$tool" ] || bash scripts/build.sh

shot() {  # machine file-name stage
  xvfb-run -a -s "-screen 0 1280x900x24 -dpi $dpi" \
    "$bin" --machine "$1" --vm-stage-shot "$3" --screenshot "$out/$2.png"
  echo "$out/$2.png"
}

xp="$machine/xp"
"$tool" --machine "$xp" init --default >/dev/null
for stage in prep 1 3 4; do shot "$xp" "vm-panel-$stage" "$stage"; done

nine="$machine/98se"
"$tool" --machine "$nine" init --edition 98SE --default >/dev/null
shot "$nine" vm-panel-3-98se 3
