#!/usr/bin/env bash
# Erasing free space that is hundreds of small gaps: `zarnix-cli erase` of an
# 80 MiB FAT32 image with 300 gaps of 1 to 7 clusters under Windows 98 SE
# (direct writes) and under XP (the erase file built piece by piece), and of
# an 80 MiB NTFS image of the same shape under XP. Prints the wall time of
# each (best of three) and, where strace is installed, the barriers
# (fdatasync and fsync calls) each takes. The goal: XP within twice the
# 98 SE time.
#
#   bench/erase_gaps_bench.sh [BUILD_DIR]      (default: build)
#   ZARNIX_BENCH_DIR=/var/tmp/zarnix-bench     (image cache folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cli=$build/bin/zarnix-cli
dir=${ZARNIX_BENCH_DIR:-/var/tmp/zarnix-bench}
mkdir -p "$dir"

for tool in mkfs.fat mcopy mdel mkntfs ntfscp ntfsls ntfstruncate; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
echo "building zarnix-cli in $build" >&2
cmake --build "$build" --target zarnix-cli -j2 >&2

fat=$dir/erase-gaps-fat32.img
ntfs=$dir/erase-gaps-ntfs.img
src=$dir/erase-gaps-src
if [ ! -f "$fat" ] || [ ! -f "$ntfs" ]; then
  rm -rf "$src" && mkdir -p "$src"
  for i in $(seq 0 599); do head -c $((612 + 512 * (i % 7))) /dev/urandom >"$src/F$i.BIN"; done
  truncate -s 80M "$fat.tmp" && mkfs.fat -F 32 "$fat.tmp" >/dev/null
  MTOOLS_SKIP_CHECK=1 mcopy -i "$fat.tmp" "$src"/F*.BIN ::/
  gone=(); for i in $(seq 1 2 599); do gone+=("::/F$i.BIN"); done
  MTOOLS_SKIP_CHECK=1 mdel -i "$fat.tmp" "${gone[@]}"
  mv "$fat.tmp" "$fat"
  truncate -s 80M "$ntfs.tmp" && mkntfs -F -f -q "$ntfs.tmp" >/dev/null 2>&1
  for i in $(seq 0 599); do ntfscp -f "$ntfs.tmp" "$src/F$i.BIN" "F$i.BIN" >/dev/null 2>&1; done
  # ntfstruncate takes the file's record number, which ntfsls -i lists.
  ntfsls -i "$ntfs.tmp" 2>/dev/null | awk '$2 ~ /^F[0-9]+\.BIN$/ { if (substr($2, 2) % 2 == 1) print $1 }' |
    while read -r record; do ntfstruncate "$ntfs.tmp" "$record" 0 >/dev/null 2>&1; done
  mv "$ntfs.tmp" "$ntfs"
  rm -rf "$src"
fi

work=$dir/erase-gaps-work.img
now() { date +%s.%N; }

# Best wall time of three erases of a fresh copy; then the barriers of one.
report() {
  local name=$1 image=$2 edition=$3 best="" start end t barriers="-"
  for _ in 1 2 3; do
    cp "$image" "$work" && sync
    start=$(now)
    "$cli" erase "$work" --edition "$edition" >/dev/null
    end=$(now)
    t=$(awk "BEGIN{print $end - $start}")
    best=$(awk -v a="$best" -v b="$t" 'BEGIN{print (a == "" || b < a) ? b : a}')
  done
  if command -v strace >/dev/null; then
    cp "$image" "$work"
    barriers=$(strace -f -c -e trace=fdatasync,fsync "$cli" erase "$work" --edition "$edition" 2>&1 >/dev/null |
               awk '$NF == "total" {print $(NF-1)}')
  fi
  printf '%-6s %-5s %6.2f s  %5s barriers\n' "$name" "$edition" "$best" "$barriers"
}

report FAT32 "$fat" 98SE
report FAT32 "$fat" XP
report NTFS "$ntfs" XP
rm -f "$work"
