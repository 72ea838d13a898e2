#!/usr/bin/env bash
# A virtual machine's disk against a raw image: `zarnix-cli defrag` of the
# same fragmented FAT32 volume (Windows 98 SE path), once as a raw image
# and once as a qcow2 disk served by qemu-nbd, one run each, both times
# and the speed ratio printed (the goal: qcow2 at 0.5 of the raw speed or
# better). Then the image's allocated size on the host before and after
# `erase --zero`, for the raw image (holes punched) and the qcow2 disk
# (write-zeroes with trim), and the size of a `qemu-img convert -O qcow2`
# copy of the qcow2 disk before and after, which is what a compaction
# gives back.
#
#   bench/vmdisk_bench.sh [BUILD_DIR]          (default: build)
#   ZARNIX_BENCH_DIR=/var/tmp/zarnix-bench     cache folder for the image
#   ZARNIX_VM_BENCH_MIB=1024                   volume size
#
# The fragmented volume is built once (bench_fat_defrag_image fill) and
# kept; every run works on fresh copies of it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cache=${ZARNIX_BENCH_DIR:-/var/tmp/zarnix-bench}
mib=${ZARNIX_VM_BENCH_MIB:-1024}
[[ "$mib" =~ ^[1-9][0-9]*$ ]] || { echo "vmdisk_bench: ZARNIX_VM_BENCH_MIB must be a positive number" >&2; exit 2; }
cli=$build/bin/zarnix-cli
fatbench=$build/bin/bench_fat_defrag_image
img=$cache/vm-fat32-${mib}m.img

for tool in qemu-img qemu-nbd mkfs.fat fsck.fat stat python3; do
  command -v "$tool" >/dev/null || { echo "vmdisk_bench: $tool is needed" >&2; exit 2; }
done
for target in zarnix-cli bench_fat_defrag_image; do
  if [ ! -x "$build/bin/$target" ]; then
    echo "building $target in $build" >&2
    cmake --build "$build" --target "$target" -j2 >&2
  fi
done
mkdir -p "$cache"

if [ ! -f "$img.done" ]; then
  echo "building $img (once)" >&2
  rm -f "$img"
  truncate -s "${mib}M" "$img"
  mkfs.fat -F 32 -s 8 -n VMDISK "$img" >/dev/null
  "$fatbench" fill "$img" 8 >&2
  fsck.fat -n "$img" >/dev/null
  touch "$img.done"
fi

work=$(mktemp -d "$cache/vm-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
raw=$work/volume.raw
vm=$work/volume.qcow2
cp --sparse=always "$img" "$raw"
qemu-img convert -f raw -O qcow2 "$img" "$vm"
sync "$raw" "$vm"

now() { date +%s.%N; }
allocated() { echo $(( $(stat -c %b "$1") * $(stat -c %B "$1") )); }
mib_of() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

# One defragment; prints its wall time in seconds.
defrag_once() {
  local target=$1 start end
  start=$(now)
  "$cli" defrag "$target" --edition 98SE --no-map -q >"$work/out" 2>"$work/err" || {
    echo "vmdisk_bench: defrag of $target failed" >&2
    cat "$work/err" >&2
    exit 1
  }
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "volume: FAT32, ${mib} MiB, 4 KiB clusters, fragmented (bench_fat_defrag_image fill, divisor 8)"
raw_s=$(defrag_once "$raw")
echo "defrag raw:   ${raw_s} s  ($(tail -1 "$work/out"))"
vm_s=$(defrag_once "$vm")
echo "defrag qcow2: ${vm_s} s  ($(tail -1 "$work/out"))"
awk -v r="$raw_s" -v q="$vm_s" 'BEGIN {
  ratio = q > 0 ? r / q : 0
  printf "qcow2 speed / raw speed: %.2f (goal 0.50 or better: %s)\n", ratio, (ratio >= 0.5) ? "met" : "NOT met" }'
qemu-img check -q "$vm" && echo "qemu-img check of the qcow2 disk: clean" || echo "qemu-img check of the qcow2 disk: NOT clean"

copy_size() {
  qemu-img convert -O qcow2 "$vm" "$work/copy.qcow2"
  stat -c %s "$work/copy.qcow2"
  rm -f "$work/copy.qcow2"
}

echo
echo "allocated on the host (bytes, MiB) before and after erase --zero:"
raw_before=$(allocated "$raw")
vm_before=$(allocated "$vm")
copy_before=$(copy_size)
"$cli" erase "$raw" --zero --edition 98SE >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
"$cli" erase "$vm" --zero --edition 98SE >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
raw_after=$(allocated "$raw")
vm_after=$(allocated "$vm")
copy_after=$(copy_size)
printf '%-32s %14s %9s %14s %9s\n' image before MiB after MiB
printf '%-32s %14d %9s %14d %9s\n' "raw image" "$raw_before" "$(mib_of "$raw_before")" "$raw_after" "$(mib_of "$raw_after")"
printf '%-32s %14d %9s %14d %9s\n' "qcow2 disk" "$vm_before" "$(mib_of "$vm_before")" "$vm_after" "$(mib_of "$vm_after")"
printf '%-32s %14d %9s %14d %9s\n' "qemu-img convert -O qcow2 copy" "$copy_before" "$(mib_of "$copy_before")" \
  "$copy_after" "$(mib_of "$copy_after")"
used=$("$cli" analyze "$raw" --json --no-map | sed -n 's/^ *"usedClusters": \([0-9]*\).*/\1/p' | head -1)
[ -n "$used" ] && echo "the volume's used space: $((used * 4096)) bytes ($(mib_of $((used * 4096))) MiB)"
fsck.fat -n "$raw" >/dev/null 2>&1 && echo "fsck.fat -n of the raw image after both: clean" || echo "fsck.fat -n: NOT clean"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
