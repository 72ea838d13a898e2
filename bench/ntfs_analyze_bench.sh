#!/usr/bin/env bash
# Times one whole NTFS analysis against `fls -r` on the same large image
# (default 8 GiB sparse, 1000 folders x 200 files, 2 fragmented files per
# folder), best of 3 with a warm cache, and prints the ratio, the peak
# memories and the number of entries each found.
#
#   bench/ntfs_analyze_bench.sh [BUILD_DIR]        (default: build)
#   ZARNIX_BENCH_DIR=/var/tmp/zarnix-bench         (image cache folder)
#   ZARNIX_NTFS_BENCH_GIB / _FOLDERS / _FILES       (image parameters)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
bench=$build/bin/bench_ntfs_analyze

command -v fls >/dev/null || { echo "fls (sleuthkit) is not installed" >&2; exit 1; }
echo "building bench_ntfs_analyze in $build" >&2
cmake --build "$build" --target bench_ntfs_analyze -j2 >&2

img=$("$bench" --image-path)
if [ ! -f "$img" ]; then
  df -h "$(dirname "$img")" >&2 2>/dev/null || true
  "$bench" --build-image >/dev/null
fi

have_time=0
[ -x /usr/bin/time ] && have_time=1

# Runs a command once; prints its wall time (s) and peak RSS (KiB, or "?").
run_once() {
  local log
  log=$(mktemp)
  if [ "$have_time" = 1 ]; then
    /usr/bin/time -v "$@" >/dev/null 2>"$log"
    awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,a,":"); s=0; for(i=1;i<=n;i++) s=s*60+a[i]; t=s}
                /Maximum resident set size/ {r=$2} END {print t, r}' "$log"
  else
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>"$log"
    end=$(date +%s.%N)
    awk "BEGIN{print $end - $start, \"?\"}"
  fi
  rm -f "$log"
}

# Best of 3 after one warm-up run (fills the page cache).
best_of_3() {
  "$@" >/dev/null 2>&1 || true
  local best="" rss="" t r
  for _ in 1 2 3; do
    read -r t r < <(run_once "$@")
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; rss=$r; fi
  done
  echo "$best $rss"
}

# The analysis reports its own time and peak RSS; take the best of 3.
zbest="" zrss="" zline=""
"$bench" --analyze-once "$img" >/dev/null
for _ in 1 2 3; do
  line=$("$bench" --analyze-once "$img")
  t=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$line")
  if [ -z "$zbest" ] || awk "BEGIN{exit !($t < $zbest)}"; then
    zbest=$t
    zrss=$(sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' <<<"$line")
    zline=$line
  fi
done
read -r ft fr < <(best_of_3 fls -r "$img")

zfiles=$(sed -n 's/.*files=\([0-9]*\).*/\1/p' <<<"$zline")
zfolders=$(sed -n 's/.*folders=\([0-9]*\).*/\1/p' <<<"$zline")
zfrag=$(sed -n 's/.*fragmented=\([0-9]*\).*/\1/p' <<<"$zline")
fcount=$(fls -r "$img" | wc -l)

folders=${ZARNIX_NTFS_BENCH_FOLDERS:-1000}
per=${ZARNIX_NTFS_BENCH_FILES:-200}
# Files of 300 bytes (every 25th) stay resident in their records; the
# analysis counts only files that own clusters.
resident=$(awk -v n="$per" 'BEGIN{c=0; for(i=2;i<n;i++) if(i%25==0) c++; print c}')
echo "layout: $folders folders x $per files = $((folders * per)) files ($((folders * resident)) resident, $((folders * 2)) fragmented)"
echo "image: $img ($(du -h --apparent-size "$img" | cut -f1) apparent, $(du -h "$img" | cut -f1) on disk)"
printf 'zarnix analysis: %.3f s, peak %s KiB (files %s + folders %s = %s, fragmented %s)\n' \
  "$zbest" "$zrss" "$zfiles" "$zfolders" "$((zfiles + zfolders))" "$zfrag"
printf 'fls -r:          %.3f s, peak %s KiB (%s entries listed, metafiles and named streams included)\n' "$ft" "$fr" "$fcount"
awk "BEGIN{printf \"ratio (zarnix / fls): %.2f\n\", $zbest / $ft}"
