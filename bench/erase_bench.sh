#!/usr/bin/env bash
# Erasing free space against the disk's own pace: `zarnix-cli erase` on a
# 2 GiB FAT32 image (Windows 98 SE path: direct writes through the 9x
# device) and a 2 GiB NTFS image (Windows XP path: the erase file through
# the volume), each against `dd` writing the same number of bytes into a
# file on the same file system (with a final fdatasync, as the erase makes
# its writes durable). Prints the rates and the ratio; the goal is 0.7 of
# dd's rate or better.
#
#   bench/erase_bench.sh [BUILD_DIR]           (default: build)
#   ZARNIX_BENCH_DIR=/var/tmp/zarnix-bench     (image cache folder)
#   ZARNIX_ERASE_BENCH_MIB=2048                (image size)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cli=$build/bin/zarnix-cli
dir=${ZARNIX_BENCH_DIR:-/var/tmp/zarnix-bench}
mib=${ZARNIX_ERASE_BENCH_MIB:-2048}
mkdir -p "$dir"

for tool in mkfs.fat mcopy mkntfs ntfscp; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
echo "building zarnix-cli in $build" >&2
cmake --build "$build" --target zarnix-cli -j2 >&2

# A few files so the free space is not one run from the start.
sample=$dir/erase-sample.bin
[ -f "$sample" ] || head -c $((8 << 20)) /dev/urandom >"$sample"

fat=$dir/erase-fat32-${mib}m.img
ntfs=$dir/erase-ntfs-${mib}m.img
if [ ! -f "$fat" ]; then
  truncate -s "${mib}M" "$fat.tmp"
  mkfs.fat -F 32 -s 8 "$fat.tmp" >/dev/null
  for i in 1 2 3; do MTOOLS_SKIP_CHECK=1 mcopy -i "$fat.tmp" "$sample" "::S$i.BIN"; done
  mv "$fat.tmp" "$fat"
fi
if [ ! -f "$ntfs" ]; then
  truncate -s "${mib}M" "$ntfs.tmp"
  mkntfs -F -f -q "$ntfs.tmp" >/dev/null 2>&1
  for i in 1 2 3; do ntfscp -f "$ntfs.tmp" "$sample" "S$i.BIN" >/dev/null 2>&1; done
  mv "$ntfs.tmp" "$ntfs"
fi

now() { date +%s.%N; }

# One erase; prints "seconds bytes".
erase_once() {
  local image=$1 start end out bytes
  start=$(now)
  out=$("$cli" erase "$image" --json)
  end=$(now)
  bytes=$(printf '%s' "$out" | sed -n 's/.*"erasedBytes": \([0-9]*\).*/\1/p')
  awk "BEGIN{print $end - $start, $bytes}"
}

# dd of the same byte count into a file on the same file system.
dd_once() {
  local image=$1 bytes=$2 target start end
  target=$(dirname "$image")/erase-dd.tmp
  start=$(now)
  dd if=/dev/zero of="$target" bs=1M count=$((bytes >> 20)) conv=fdatasync status=none
  end=$(now)
  rm -f "$target"
  awk "BEGIN{print $end - $start}"
}

report() {
  local name=$1 image=$2 es bytes ds
  read -r es bytes < <(erase_once "$image")
  ds=$(dd_once "$image" "$bytes")
  awk -v n="$name" -v es="$es" -v ds="$ds" -v b="$bytes" 'BEGIN{
    er = b / es / 1048576; dr = b / ds / 1048576;
    printf "%-6s erased %7.1f MiB in %6.2f s = %7.1f MiB/s; dd %7.1f MiB/s; ratio %.2f (goal >= 0.70)\n",
           n, b / 1048576, es, er, dr, er / dr }'
}

report FAT32 "$fat"
report NTFS "$ntfs"
