#!/usr/bin/env bash
# Pictures of the main window under a virtual X display (Xvfb), each on a
# fresh throw-away machine so the user's own machine is not touched:
#   1. the default machine's D: while it is being defragmented (progress
#      panel rows and the status line naming the file being moved);
#   2. the drive list of a Windows 98 SE machine with a FAT32 and an NTFS
#      image drive (the NTFS one is not listed on that edition).
#   scripts/screenshot-pass.sh [OUTPUT-DIR] [DPI]
set -euo pipefail
cd "$(dirname "$0")/.."
outdir="${1:-build/screenshots}"
dpi="${2:-96}"
# The developer program: the window with its picture modes (never installed).
bin=build/bin/zarnix-scripted
tool=build/bin/zarnix-machine
[ -x "$bin" ] && [ -x "$tool" ] || bash scripts/build.sh zarnix-scripted zarnix-machine
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (package xvfb)" >&2; exit 1; }
command -v mkfs.fat >/dev/null && command -v mkntfs >/dev/null || { echo "mkfs.fat or mkntfs missing" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$outdir"

xvfb-run -a -s "-screen 0 1280x900x24 -dpi $dpi" \
  "$bin" --machine "$work/xp" --defrag-first D: --during-defrag --screenshot "$outdir/defrag-in-progress.png"
echo "$outdir/defrag-in-progress.png"

"$tool" --machine "$work/98" init --edition 98SE >/dev/null
mkfs.fat -C -F 32 -n "WORK DATA" "$work/d.img" 65536 >/dev/null
truncate -s 16M "$work/e.img"
mkntfs -F -f -q -L NTDATA "$work/e.img" >/dev/null 2>&1
mkfs.fat -C -F 16 -s 1 "$work/f.img" 8192 >/dev/null  # no label: 11 blanks
"$tool" --machine "$work/98" add-drive D: "$work/d.img" >/dev/null
"$tool" --machine "$work/98" add-drive E: "$work/e.img" >/dev/null
"$tool" --machine "$work/98" add-drive F: "$work/f.img" >/dev/null
xvfb-run -a -s "-screen 0 1280x900x24 -dpi $dpi" \
  "$bin" --machine "$work/98" --screenshot "$outdir/drive-list-98se.png"
echo "$outdir/drive-list-98se.png"
