#!/usr/bin/env bash
# Pictures of the Virtual memory page under a virtual X display (Xvfb), on
# a fresh default machine whose registry lists C:\pagefile.sys 768 1536:
# its first step (drives, sizes) and its second (optimizing), and the
# first step as Windows 98 SE shows it (the swap file).
#   scripts/screenshot-vm.sh [OUTPUT-FOLDER] [DPI]
source "$(dirname "$0")/screenshot-setup.sh" build/screenshots "$@"
set -euo pipefail
tool=build/bin/zarnix-machine
[ -x "$tool" ] || bash scripts/build.sh

shot() {  # machine file-name page-title
  xvfb-run -a -s "-screen 0 1280x900x24 -dpi $dpi" \
    "$bin" --machine "$1" --prefs-shot "$3" --screenshot "$out/$2.png"
  echo "$out/$2.png"
}

xp="$machine/xp"
"$tool" --machine "$xp" init --default >/dev/null
"$tool" --machine "$xp" reg add \
  "HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Memory Management" \
  /v PagingFiles /t REG_MULTI_SZ /d 'C:\pagefile.sys 768 1536' /f >/dev/null
"$tool" --machine "$xp" boot >/dev/null || true
shot "$xp" vm-page-1 "Virtual memory"
shot "$xp" vm-page-2 "Virtual memory:2"

nine="$machine/98se"
"$tool" --machine "$nine" init --edition 98SE --default >/dev/null
shot "$nine" vm-page-1-98se "Virtual memory"
