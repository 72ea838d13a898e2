#!/usr/bin/env bash
# The FAT32 small-file scale series: `zarnix-cli defrag` (Windows 98 SE
# path) on volumes of 20,000, 100,000 and 1,000,000 files of 1 to 6
# clusters (512-byte clusters), about a third of them fragmented the way
# DOS left them, 8 % deleted. The images hold the tables only (sparse, no
# file data) and are built in seconds by `bench_fat_defrag_image
# small-files`, once, into the cache folder.
#
# For each image and placement, two runs on fresh sparse copies:
#   dry    `--dry-run`: the placement alone (no I/O); the plan's moves and
#          clusters and a digest of the plan (same digest = same moves)
#   real   the defragment itself; moves and clusters, the barriers
#          (fsync and fdatasync, counted by strace), then fsck.fat -n,
#          the fragmented files left, a digest of every file's clusters
#          (same digest = same result), and what a second pass moves
# Each row: wall, user and system CPU, peak RSS (/usr/bin/time), and the
# user CPU per moved file in microseconds.
#
#   bench/fat_small_files_bench.sh [BUILD_DIR]     (default: build)
#   ZARNIX_BENCH_DIR=/var/tmp/zarnix-bench          cache folder for the images
#   ZARNIX_BENCH_SIZES="20000 100000"               file counts (1000000 costs minutes of CPU)
#   ZARNIX_BENCH_PLACEMENTS="standard planned"
#   ZARNIX_BENCH_MODES="dry real"
#   ZARNIX_BENCH_TIMEOUT=1800                       seconds before a run is stopped
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cache=${ZARNIX_BENCH_DIR:-/var/tmp/zarnix-bench}
sizes=${ZARNIX_BENCH_SIZES:-"20000 100000"}
placements=${ZARNIX_BENCH_PLACEMENTS:-"standard planned"}
modes=${ZARNIX_BENCH_MODES:-"dry real"}
timeout_s=${ZARNIX_BENCH_TIMEOUT:-1800}
cli=$build/bin/zarnix-cli
gen=$build/bin/bench_fat_defrag_image

for tool in strace mkfs.fat fsck.fat python3 timeout /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "fat_small_files_bench: $tool is needed" >&2; exit 2; }
done
for target in zarnix-cli bench_fat_defrag_image; do
  if [ ! -x "$build/bin/$target" ]; then
    echo "building $target in $build" >&2
    cmake --build "$build" --target "$target" >&2
  fi
done
mkdir -p "$cache"

work=$(mktemp "$cache/small-work.XXXXXX")
log=$(mktemp)
trap 'rm -f "$work" "$log" "$log".*' EXIT

image_for() {
  local n=$1 img=$cache/fat32-small-$1.img
  if [ ! -f "$img.done" ]; then
    echo "building $img (once)" >&2
    rm -f "$img"
    # 4.2 clusters a file: the files take about three quarters of the volume.
    truncate -s $((n * 42 * 512 / 10 + 4 * 1024 * 1024)) "$img"
    mkfs.fat -F 32 -s 1 -n SMALLFILES "$img" >/dev/null
    "$gen" small-files "$img" "$n" >&2
    fsck.fat -n "$img" >/dev/null
    touch "$img.done"
  fi
  echo "$img"
}

field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"; }
json() { sed -n "s/^ *\"$1\": \([0-9.]*\).*/\1/p" "$log" | head -1; }
# Moves, clusters and a digest of the planned moves of a dry run's JSON.
plan_figures() {
  python3 -c '
import hashlib, json, sys
j = json.load(open(sys.argv[1]))
h = hashlib.sha256()
clusters = 0
for m in j["planned"]:
    h.update(("%s %d %d %d\n" % (m["path"], m["from"], m["to"], m["clusters"])).encode())
    clusters += m["clusters"]
print(len(j["planned"]), clusters, h.hexdigest()[:16])' "$1"
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %-8s %-4s %8s %8s %7s %8s %7s %8s %9s %8s %-16s %s\n' files place mode wall_s user_s sys_s rss_MiB syncs moves clusters us/move digest checks
for n in $sizes; do
  img=$(image_for "$n")
  census=$("$gen" census "$img" | grep '^CENSUS')
  echo "# $n files: $(field fragmented "$census") fragmented, $(field frag_movable_clusters "$census") of their clusters, $(field used_clusters "$census") clusters used"
  for placement in $placements; do
    for mode in $modes; do
      cp --sparse=always "$img" "$work"
      args=(defrag "$work" --edition 98SE --json --no-map --placement "$placement")
      [ "$mode" = dry ] && args+=(--dry-run)
      rc=0
      strace -f --seccomp-bpf -c -e trace=fsync,fdatasync -o "$log.strace" \
        /usr/bin/time -v -o "$log.time" timeout "$timeout_s" "$cli" "${args[@]}" >"$log" 2>"$log.err" || rc=$?
      wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$log.time")
      user=$(awk -F': ' '/User time/ { print $2 }' "$log.time")
      sys=$(awk -F': ' '/System time/ { print $2 }' "$log.time")
      rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$log.time")
      syncs=$(awk '$NF ~ /^(fsync|fdatasync)$/ { s += $4 } END { print s + 0 }' "$log.strace")
      if [ "$rc" -ne 0 ]; then
        printf '%-8s %-8s %-4s %8s %8s %7s %8s %7s %8s %9s %8s %-16s %s\n' "$n" "$placement" "$mode" "$wall" "$user" "$sys" "$rss" "$syncs" - - - - \
          "FAILED (exit $rc$([ "$rc" = 124 ] && echo ", stopped after $timeout_s s")): $(head -1 "$log.err")"
        continue
      fi
      if [ "$mode" = dry ]; then
        read -r moves clusters digest < <(plan_figures "$log")
        checks="-"
      else
        moves=$(json moves); clusters=$(json movedClusters)
        after=$("$gen" census "$work" | grep '^CENSUS')
        digest=$(field layout "$after")
        fsck.fat -n "$work" >/dev/null 2>&1 && clean=clean || clean=NOT-clean
        again=$("$cli" defrag "$work" --edition 98SE --json --no-map --placement "$placement" 2>/dev/null |
          sed -n 's/^ *"movedFiles": \([0-9]*\).*/\1/p' | head -1)
        checks="fsck $clean, fragmented left $(field frag_movable "$after"), second pass moved ${again:-?} files"
      fi
      awk -v n="$n" -v p="$placement" -v m="$mode" -v w="$wall" -v u="$user" -v s="$sys" -v r="$rss" -v sy="$syncs" \
          -v mv="$moves" -v cl="$clusters" -v d="$digest" -v c="$checks" 'BEGIN {
        printf "%-8s %-8s %-4s %8.2f %8.2f %7.2f %8d %7d %8d %9d %8.1f %-16s %s\n", n, p, m, w, u, s, r, sy, mv, cl,
          (mv > 0 ? u * 1e6 / mv : 0), d, c }'
    done
  done
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
