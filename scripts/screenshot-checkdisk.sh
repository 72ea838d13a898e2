#!/usr/bin/env bash
# A picture of Check disk after a correction, under a virtual X display
# (Xvfb): a fresh default machine whose D: (FAT32) gets a lost cluster
# chain, then Check disk on D: with "Correct file system errors" ticked.
# The user's own machine is not touched.
#   scripts/screenshot-checkdisk.sh [OUTPUT-FOLDER] [DPI]
set -euo pipefail
source "$(dirname "$0")/screenshot-setup.sh" build/screenshots "$@"
build/bin/zarnix-machine --machine "$machine/m" init --default >/dev/null
# Two clusters near the end of D: claimed in both FATs, reached from no file.
python3 - "$machine/m/images/fat32.img" <<'PY'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    boot = f.read(512)
    bps = struct.unpack_from("<H", boot, 11)[0]
    reserved = struct.unpack_from("<H", boot, 14)[0]
    fats = boot[16]
    fat_sectors = struct.unpack_from("<I", boot, 36)[0]
    total = struct.unpack_from("<I", boot, 32)[0]
    spc = boot[13]
    clusters = (total - reserved - fats * fat_sectors) // spc
    last = clusters + 1
    for n in range(fats):
        base = (reserved + n * fat_sectors) * bps
        f.seek(base + 4 * (last - 2)); f.write(struct.pack("<II", last - 1, 0x0FFFFFFF))
PY
fsck.fat -n "$machine/m/images/fat32.img" >/dev/null && { echo "the damage did not take" >&2; exit 1; }
xvfb-run -a -s "-screen 0 1280x900x24 -dpi $dpi" \
  "$bin" --machine "$machine/m" --tools-shot checkdisk:D --screenshot "$out/tools-checkdisk.png"
fsck.fat -n "$machine/m/images/fat32.img" >/dev/null || { echo "D: is not clean after the correction" >&2; exit 1; }
echo "$out/tools-checkdisk.png"
