#!/usr/bin/env bash
# Times `zarnix-cli analyze` against `fsck.fat -n` on a large FAT32 image:
# 8 GiB (sparse), 4 KiB clusters, 2000 folders holding 200,000 files, a
# part of them fragmented (holes left by deleted files refilled with larger
# ones). The image is built once and cached outside the tree.
#
#   bench/fat_analyze_bench.sh [BUILD_DIR]      (default: build)
#   ZARNIX_BENCH_DIR=/var/tmp/zarnix-bench      (cache folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cli=$build/bin/zarnix-cli
cache=${ZARNIX_BENCH_DIR:-/var/tmp/zarnix-bench}
img=$cache/fat32-8g-200k.img
export MTOOLS_SKIP_CHECK=1

if [ ! -x "$cli" ]; then
  echo "building zarnix-cli in $build" >&2
  cmake --build "$build" --target zarnix-cli >&2
fi

if [ ! -f "$img.done" ]; then
  echo "building $img (once)" >&2
  mkdir -p "$cache"
  rm -rf "$cache/tree" "$cache/tree2" "$img" "$img.done"
  python3 - "$cache" <<'PY'
import os, random, sys
base = sys.argv[1]
rnd = random.Random(7)
# 2000 folders x 100 files, 1 byte .. 12 KiB each.
for d in range(2000):
    folder = os.path.join(base, "tree", "Folder %04d" % d)
    os.makedirs(folder)
    for f in range(100):
        with open(os.path.join(folder, "file %03d with a longer name.dat" % f), "wb") as out:
            out.write(b"z" * rnd.randint(1, 12 * 1024))
# Larger files that will fill the holes of deleted ones.
for d in range(200):
    folder = os.path.join(base, "tree2", "Folder %04d" % d)
    os.makedirs(folder)
    for f in range(50):
        with open(os.path.join(folder, "refill %02d.bin" % f), "wb") as out:
            out.write(b"r" * (20 * 1024))
PY
  truncate -s 8G "$img"
  mkfs.fat -F 32 -s 8 -n BENCH "$img" >/dev/null
  (cd "$cache/tree" && mcopy -s -i "$img" ./* ::/)
  # Delete every other file of the first 200 folders, then let the larger
  # files land in the holes (point the FSInfo next-free hint at the start).
  args=()
  for d in $(seq 0 199); do
    for f in $(seq 0 2 99); do args+=("::/$(printf 'Folder %04d/file %03d with a longer name.dat' "$d" "$f")"); done
  done
  printf '%s\0' "${args[@]}" | xargs -0 -n 2000 mdel -i "$img"
  python3 - "$img" <<'PY'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    boot = f.read(512)
    bps, = struct.unpack_from("<H", boot, 11)
    fsinfo, = struct.unpack_from("<H", boot, 48)
    f.seek(fsinfo * bps + 492)
    f.write(struct.pack("<I", 2))
PY
  (cd "$cache/tree2" && mcopy -s -o -i "$img" ./* ::/)
  fsck.fat -n "$img" >/dev/null
  rm -rf "$cache/tree" "$cache/tree2"
  touch "$img.done"
fi

# Runs a command 3 times; prints the best wall time (s) and its peak RSS (KiB).
measure() {
  local best="" rss=""
  for _ in 1 2 3; do
    local log
    log=$(mktemp)
    /usr/bin/time -v "$@" >/dev/null 2>"$log" || true
    local t r
    t=$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,a,":"); s=0; for(i=1;i<=n;i++) s=s*60+a[i]; print s}' "$log")
    r=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
    rm -f "$log"
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; rss=$r; fi
  done
  echo "$best $rss"
}

sha_before=$(sha256sum "$img" | cut -c1-64)
read -r zt zr < <(measure "$cli" analyze "$img" --no-map)
read -r ft fr < <(measure fsck.fat -n "$img")
sha_after=$(sha256sum "$img" | cut -c1-64)

summary=$("$cli" analyze "$img" --no-map | sed -n 1,5p | tr "\n" ";" || true)
echo "image: $img"
echo "analysis: $summary"
printf 'zarnix-cli analyze: %.2f s, peak %d KiB\n' "$zt" "$zr"
printf 'fsck.fat -n:        %.2f s, peak %d KiB\n' "$ft" "$fr"
awk "BEGIN{printf \"ratio (zarnix / fsck.fat): %.2f\n\", $zt / $ft}"
[ "$sha_before" = "$sha_after" ] && echo "image unchanged by the analysis" || { echo "IMAGE CHANGED"; exit 1; }
