#!/usr/bin/env bash
# Times `zarnix-cli defrag` on a fragmented 4 GiB FAT32 image (sparse, 4 KiB
# clusters, worked through the Windows 9x device path) against the
# machine's own sequential copy rate, and sets the placement against its
# lower bounds. The image is built once and cached outside the tree; every
# run works on a sparse copy of it.
#
#   bench/fat_defrag_image.sh [BUILD_DIR]      (default: build)
#   ZARNIX_BENCH_DIR=/var/tmp/zarnix-bench      (cache folder)
#   ZARNIX_BENCH_STRATEGIC=0                    (defragment without strategic placement)
#
# `bench_fat_defrag_image defrag IMAGE` runs the same pass in-process and
# adds the device's reads, writes and syncs, for looking into the figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench=$build/bin/bench_fat_defrag_image
cli=$build/bin/zarnix-cli
cache=${ZARNIX_BENCH_DIR:-/var/tmp/zarnix-bench}
img=$cache/fat32-4g-defrag.img
work=$cache/fat32-4g-defrag.work.img
ddout=$cache/dd-copy.tmp

for target in bench_fat_defrag_image zarnix-cli; do
  if [ ! -x "$build/bin/$target" ]; then
    echo "building $target in $build" >&2
    cmake --build "$build" --target "$target" >&2
  fi
done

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
log=$(mktemp)
trap 'rm -f "$work" "$ddout" "$log" "$log.time"' EXIT
cp --sparse=always "$img" "$work"
sync "$work"

field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"; }
json() { sed -n "s/^ *\"$1\": \([0-9.]*\).*/\1/p" "$log" | head -1; }

before=$("$bench" census "$work" | grep '^CENSUS')
/usr/bin/time -v "$cli" defrag "$work" --edition 98SE --json --no-map ${strategic_arg} >"$log" 2>"$log.time" || {
  cat "$log.time" >&2
  exit 1
}
after=$("$bench" census "$work" | grep '^CENSUS')

moved=$(json movedClusters); files=$(json movedFiles); secs=$(json seconds)
bytes=$((moved * 4096))
rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log.time")
cpu=$(awk -F': ' '/User time/ {u=$2} /System time/ {s=$2} END {printf "user %.2f s, system %.2f s", u, s}' "$log.time")
lower=$(field frag_movable_clusters "$before"); packlower=$(field pack_lower_bound_clusters "$before")
left=$(field frag_movable "$after"); whole=$(field cannot_be_whole "$before")

fsck_rc=0
fsck.fat -n "$work" >/dev/null 2>&1 || fsck_rc=$?

# The machine's sequential copy of as many bytes, made durable the same way.
mib=$(( (bytes + 1048575) / 1048576 ))
[ "$mib" -gt 0 ] || mib=1
dd_log=$(dd if="$work" of="$ddout" bs=1M count="$mib" conv=fdatasync 2>&1 | tail -1)
dd_secs=$(sed -n 's/.*copied, \([0-9.e+-]*\) s,.*/\1/p' <<<"$dd_log")

echo "image: $img (4 GiB FAT32, 4 KiB clusters); strategic placement ${strategic_arg:+off}${strategic_arg:-on}"
echo "before: ${before#CENSUS }"
echo "zarnix-cli defrag: peak memory ${rss} KiB, $cpu"
echo "clusters moved: $moved ($bytes bytes, $files files) in ${secs} s"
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
