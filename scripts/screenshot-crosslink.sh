#!/usr/bin/env bash
# A picture of Check disk after it corrected cross-linked files, under a
# virtual X display (Xvfb): a fresh default machine given a FAT16 F:
# where the chain of one file runs into another's, then Check disk on F:
# with "Correct file system errors" ticked; the window lists what became of
# each file. The user's own machine is not touched.
#   scripts/screenshot-crosslink.sh [OUTPUT-FOLDER] [DPI]
set -euo pipefail
source "$(dirname "$0")/screenshot-setup.sh" build/screenshots "$@"
build/bin/zarnix-machine --machine "$machine/m" init --default >/dev/null
# A small FAT16 volume as F: (the drives the window maps at start stay
# whole), with two files in its root; the second's chain is then joined
# into the first's third cluster from its own second one, in both FATs.
image="$machine/f.img"
mkfs.fat -C -F 16 -s 1 -n CROSSLINK "$image" 8192 >/dev/null
head -c 15000 /dev/urandom > "$machine/long.bin"
head -c 2000 /dev/urandom > "$machine/short.bin"
mcopy -i "$image" "$machine/long.bin" ::/LONG.BIN
mcopy -i "$image" "$machine/short.bin" ::/SHORT.BIN
python3 - "$image" <<'PY'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    boot = f.read(512)
    bps = struct.unpack_from("<H", boot, 11)[0]
    reserved = struct.unpack_from("<H", boot, 14)[0]
    fats = boot[16]
    root_entries = struct.unpack_from("<H", boot, 17)[0]
    fat_sectors = struct.unpack_from("<H", boot, 22)[0]
    def entry(c):
        f.seek(reserved * bps + 2 * c); return struct.unpack("<H", f.read(2))[0]
    def put(c, v):
        for n in range(fats):
            f.seek((reserved + n * fat_sectors) * bps + 2 * c); f.write(struct.pack("<H", v))
    f.seek((reserved + fats * fat_sectors) * bps)
    root = f.read(root_entries * 32)
    first = {}
    for i in range(0, len(root), 32):
        name = root[i:i + 11].decode("ascii", "replace")
        if name in ("LONG    BIN", "SHORT   BIN"):
            first[name] = struct.unpack_from("<H", root, i + 26)[0]
    def chain(c):
        out = [c]
        while entry(out[-1]) < 0xFFF8: out.append(entry(out[-1]))
        return out
    long_chain, short_chain = chain(first["LONG    BIN"]), chain(first["SHORT   BIN"])
    put(short_chain[1], long_chain[2])
    for c in short_chain[2:]: put(c, 0)
PY
fsck.fat -n "$image" >/dev/null && { echo "the damage did not take" >&2; exit 1; }
build/bin/zarnix-machine --machine "$machine/m" add-drive F "$image" >/dev/null
xvfb-run -a -s "-screen 0 1280x1024x24 -dpi $dpi" \
  "$bin" --machine "$machine/m" --tools-shot checkdisk:F --screenshot "$out/tools-crosslink.png"
fsck.fat -n "$image" >/dev/null || { echo "F: is not clean after the correction" >&2; exit 1; }
echo "$out/tools-crosslink.png"
