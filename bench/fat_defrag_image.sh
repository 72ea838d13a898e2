#!/usr/bin/env bash
# Whole defragment of a fragmented 4 GiB FAT32 image (sparse, 4 KiB
# clusters) through the Windows 9x device path, against the machine's own
# sequential copy rate. The image is built once and cached outside the
# tree; every run works on a sparse copy of it.
#
#   bench/fat_defrag_image.sh [BUILD_DIR]      (default: build)
#   ZARNIX_BENCH_DIR=/var/tmp/zarnix-bench      (cache folder)
#   ZARNIX_BENCH_STRATEGIC=0                    (defragment without strategic placement)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench=$build/bin/bench_fat_defrag_image
cache=${ZARNIX_BENCH_DIR:-/var/tmp/zarnix-bench}
img=$cache/fat32-4g-defrag.img
work=$cache/fat32-4g-defrag.work.img
ddout=$cache/dd-copy.tmp

if [ ! -x "$bench" ]; then
  echo "building bench_fat_defrag_image in $build" >&2
  cmake --build "$build" --target bench_fat_defrag_image >&2
fi

if [ ! -f "$img.done" ]; then
  echo "building $img (once)" >&2
  mkdir -p "$cache"
  rm -f "$img" "$img.done"
  truncate -s 4G "$img"
  mkfs.fat -F 32 -s 8 -n DEFRAG "$img" >/dev/null
  "$bench" fill "$img"
  fsck.fat -n "$img" >/dev/null
  touch "$img.done"
fi

strategic_arg=""
[ "${ZARNIX_BENCH_STRATEGIC:-1}" = 0 ] && strategic_arg=--no-strategic
trap 'rm -f "$work" "$ddout"' EXIT
cp --sparse=always "$img" "$work"
sync "$work"
log=$(mktemp)
/usr/bin/time -v "$bench" defrag "$work" ${strategic_arg} 2>"$log.time" | tee "$log"
rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log.time")
cpu=$(awk -F': ' '/User time/ {u=$2} /System time/ {s=$2} END {printf "user %.2f s, system %.2f s", u, s}' "$log.time")
result=$(grep '^RESULT' "$log")
get() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" ${result#RESULT}"; }
moved=$(get clusters_moved); bytes=$(get moved_bytes); secs=$(get seconds)
left=$(get frag_movable_left); whole=$(get cannot_be_whole); lower=$(get lower_bound_clusters)
packlower=$(get pack_lower_bound_clusters)
rm -f "$log" "$log.time"

fsck_rc=0
fsck.fat -n "$work" >/dev/null 2>&1 || fsck_rc=$?

# The machine's sequential copy of as many bytes, made durable the same way.
mib=$(( (bytes + 1048575) / 1048576 ))
[ "$mib" -gt 0 ] || mib=1
dd_log=$(dd if="$work" of="$ddout" bs=1M count="$mib" conv=fdatasync 2>&1 | tail -1)
dd_secs=$(sed -n 's/.*copied, \([0-9.e+-]*\) s,.*/\1/p' <<<"$dd_log")

echo "image: $img (4 GiB FAT32, 4 KiB clusters)"
echo "bench program (analysis, defragment, analysis): peak memory ${rss} KiB, $cpu"
echo "clusters moved: $moved ($bytes bytes) in ${secs} s (whole defragment pass)"
awk -v b="$bytes" -v s="$secs" -v m="$mib" -v d="$dd_secs" 'BEGIN{
  r = s > 0 ? b / s / 1048576 : 0; c = d > 0 ? m / d : 0;
  printf "moved rate: %.1f MiB/s; dd copy of %d MiB: %.1f MiB/s (conv=fdatasync); ratio %.2f (goal >= 0.50)\n", r, m, c, (c > 0 ? r / c : 0) }'
echo "fragmented movable files left: $left (goal 0); fragmented files that cannot be made whole: $whole"
awk -v m="$moved" -v l="$lower" 'BEGIN{
  printf "clusters moved against the fragmented files'"'"' clusters: %d / %d = %.2f (goal <= 1.50)\n", m, l, (l > 0 ? m / l : 0) }'
awk -v m="$moved" -v l="$packlower" 'BEGIN{
  printf "clusters moved against the clusters that must move to be whole and packed: %d / %d = %.2f\n", m, l, (l > 0 ? m / l : 0) }'
echo "fsck.fat -n after the run: exit $fsck_rc"
[ "$fsck_rc" -eq 0 ]
