#!/usr/bin/env bash
# One defragment benchmark over every path: `zarnix-cli defrag` on a
# fragmented 2 GiB FAT32 image (4 KiB clusters) through the Windows 98 SE
# path and the XP path, on a fragmented 2 GiB NTFS image under XP, and on a
# fragmented 256 MiB FAT32 image with 512-byte clusters (about 1,500 files,
# the same generator; the 98 SE path), each with the standard and the
# planned placement, each on a fresh sparse copy of the cached image. Beside every run, dd copies as many bytes with the
# same durability (conv=fdatasync) on the same file system.
#
# Printed per run (moves and moves per sync beside the rest): wall and CPU time, and the user part of the CPU time
# (system time, the page cache and write-out, follows the host's disk far
# more than the program does); syncs (the barriers: fsync and fdatasync
# calls, counted by strace; sync_file_range calls, which only start
# writing out and wait for nothing, are not counted); clusters moved
# against the fragmented files' clusters and against the least a
# defragment that leaves the volume whole and packed must move (the
# bound); moved bytes per second against dd's; fragmented files and
# folders left and free runs left, counted by sleuthkit (fiwalk's runs of
# every entry; fsstat's FAT contents or $Bitmap read by icat). Under each
# row, what a second defragment of the result moved (it should move
# nothing), and at the end the time ratios the goals are stated in.
#
# The heavily fragmented FAT32 image (paths fat98h, fatxph) is written the
# way DOS fragments a disk: several files open at once, each appended a
# cluster or two at a time from the next free cluster, then 8 % of the
# files deleted; every cluster's content says which file and which of its
# clusters it is, and each run's result is read back and compared
# (column bytes: kept, or how many files differ). The heavily fragmented
# NTFS image (path ntfsh) cuts the free space into runs of 16 clusters with
# blocker files, appends four fifths as many files as the FAT32 one in
# turn into them, then frees the blockers; it is read back the same way.
#
#   bench/defrag_bench.sh [BUILD_DIR]            (default: build)
#   ZARNIX_BENCH_DIR=/var/tmp/zarnix-bench       cache folder for the images
#   ZARNIX_BENCH_FILES=20000                     files on each image (about)
#   ZARNIX_BENCH_ONLY="fat98 fatxp ntfs fat98h fatxph ntfsh fat512"  the paths to run
#   ZARNIX_BENCH_RUNS=3                          runs per row (medians printed)
#
# A shared machine's disk and CPU come and go: each row is run several
# times on fresh copies (dd as often), and the times, syncs and dd's rate
# printed are the medians; the result columns are those of the last run.
#
# The images are built once (a few minutes each) and kept; delete them
# from the cache folder to build them again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cache=${ZARNIX_BENCH_DIR:-/var/tmp/zarnix-bench}
files=${ZARNIX_BENCH_FILES:-20000}
only=${ZARNIX_BENCH_ONLY:-"fat98 fatxp ntfs fat98h fatxph ntfsh fat512"}
runs=${ZARNIX_BENCH_RUNS:-3}
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "defrag_bench: ZARNIX_BENCH_RUNS must be a positive number" >&2; exit 2; }
cli=$build/bin/zarnix-cli
fatbench=$build/bin/bench_fat_defrag_image
ntfsbench=$build/bin/bench_ntfs_defrag
fatimg=$cache/fat32-2g-${files}.img
ntfsimg=$cache/ntfs-2g-${files}.img
heavyimg=$cache/fat32-2g-heavy-${files}.img
ntfsheavyfiles=$((files * 4 / 5))
ntfsheavyimg=$cache/ntfs-2g-heavy-${ntfsheavyfiles}.img
fat512img=$cache/fat32-256m-512.img

for tool in strace fiwalk fsstat icat mkfs.fat fsck.fat ntfsfix dd python3; do
  command -v "$tool" >/dev/null || { echo "defrag_bench: $tool is needed" >&2; exit 2; }
done
for target in zarnix-cli bench_fat_defrag_image bench_ntfs_defrag; do
  if [ ! -x "$build/bin/$target" ]; then
    echo "building $target in $build" >&2
    cmake --build "$build" --target "$target" >&2
  fi
done
mkdir -p "$cache"

if [[ " $only " == *" fat98 "* || " $only " == *" fatxp "* ]] && [ ! -f "$fatimg.done" ]; then
  echo "building $fatimg (once)" >&2
  rm -f "$fatimg"
  truncate -s 2G "$fatimg"
  mkfs.fat -F 32 -s 8 -n DEFRAG "$fatimg" >/dev/null
  # Sizes divided by 8 give about 20,000 files on 2 GiB.
  "$fatbench" fill "$fatimg" $(( files >= 20000 ? 8 * files / 20000 : 1 )) >&2
  fsck.fat -n "$fatimg" >/dev/null
  touch "$fatimg.done"
fi
if [[ " $only " == *" fat98h "* || " $only " == *" fatxph "* ]] && [ ! -f "$heavyimg.done" ]; then
  echo "building $heavyimg (once)" >&2
  rm -f "$heavyimg"
  truncate -s 2G "$heavyimg"
  mkfs.fat -F 32 -s 8 -n DEFRAG "$heavyimg" >/dev/null
  # Sizes divided by 4: about 300,000 of 523,000 clusters in use.
  "$fatbench" heavy "$heavyimg" "$files" 4 >&2
  fsck.fat -n "$heavyimg" >/dev/null
  touch "$heavyimg.done"
fi
if [[ " $only " == *" ntfsh "* && ! -f "$ntfsheavyimg.done" ]]; then
  echo "building $ntfsheavyimg (once)" >&2
  rm -f "$ntfsheavyimg"
  "$ntfsbench" heavy "$ntfsheavyimg" 2 "$ntfsheavyfiles" 4 >&2
  touch "$ntfsheavyimg.done"
fi
if [[ " $only " == *" fat512 "* && ! -f "$fat512img.done" ]]; then
  echo "building $fat512img (once)" >&2
  rm -f "$fat512img"
  truncate -s 256M "$fat512img"
  mkfs.fat -F 32 -s 1 -n DEFRAG "$fat512img" >/dev/null
  # Sizes divided by 4 give about 1,500 files on 256 MiB.
  "$fatbench" fill "$fat512img" 4 >&2
  fsck.fat -n "$fat512img" >/dev/null
  touch "$fat512img.done"
fi
if [[ " $only " == *" ntfs "* && ! -f "$ntfsimg.done" ]]; then
  echo "building $ntfsimg (once)" >&2
  rm -f "$ntfsimg"
  "$ntfsbench" build "$ntfsimg" 2 "$files" >&2
  touch "$ntfsimg.done"
fi

# Names of this run's own: another bench may be running on the same cache.
work=$(mktemp "$cache/bench-work.XXXXXX")
ddout=$(mktemp "$cache/bench-dd.XXXXXX")
log=$(mktemp)
walls=$(mktemp)
trap 'rm -f "$work" "$ddout" "$log" "$log".* "$walls"' EXIT

# Fragmented files and folders (an entry whose runs are not one contiguous
# piece), by sleuthkit's fiwalk.
sleuth_fragmented() {
  fiwalk -z -x "$1" 2>/dev/null | python3 -c '
import sys, xml.etree.ElementTree as ET
ns = "{http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML}"
files = folders = 0
for _, e in ET.iterparse(sys.stdin.buffer):
    if e.tag != ns + "fileobject":
        continue
    name = e.findtext(ns + "filename") or ""
    if e.findtext(ns + "alloc") == "1" and not name.split("/")[-1] in (".", ".."):
        runs = [(int(r.get("fs_offset", "-1")), int(r.get("len", "0")))
                for r in e.iter(ns + "byte_run") if r.get("fs_offset") is not None]
        pieces = sum(1 for i in range(1, len(runs)) if runs[i][0] != runs[i - 1][0] + runs[i - 1][1])
        if pieces > 0:
            if e.findtext(ns + "name_type") == "d":
                folders += 1
            else:
                files += 1
    e.clear()
print(files, folders)'
}

# Free runs: the gaps between allocated ranges (FAT: fsstat's FAT contents,
# in sectors) or the runs of clear bits of $Bitmap (NTFS, by icat).
sleuth_free_runs() {
  if [ "$2" = ntfs ]; then
    icat "$1" 6 | python3 -c '
import sys
bits = sys.stdin.buffer.read()
runs, prev = 0, True
for byte in bits:
    for k in range(8):
        used = (byte >> k) & 1
        if not used and prev:
            runs += 1
        prev = bool(used)
print(runs)'
  else
    fsstat "$1" | python3 -c '
import sys, re
total = None; ranges = []; inside = False
for line in sys.stdin:
    m = re.match(r"Total Range in Data Area: (\d+) - (\d+)", line.strip()) or re.match(r"\* Data Area: (\d+) - (\d+)", line.strip())
    if m: total = (int(m.group(1)), int(m.group(2)))
    if "FAT CONTENTS" in line: inside = True; continue
    m = re.match(r"(\d+)-(\d+)", line)
    if inside and m: ranges.append((int(m.group(1)), int(m.group(2))))
ranges.sort()
merged = []
for a, b in ranges:
    if merged and a <= merged[-1][1] + 1: merged[-1][1] = max(merged[-1][1], b)
    else: merged.append([a, b])
gaps = sum(1 for i in range(1, len(merged)) if merged[i][0] > merged[i - 1][1] + 1)
if total and merged and merged[-1][1] < total[1]: gaps += 1
print(gaps)'
  fi
}

json() { sed -n "s/^ *\"$1\": \([0-9.]*\).*/\1/p" "$log" | head -1; }
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"; }

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-6s %-8s %8s %7s %7s %6s %8s %9s %8s %9s %8s %7s %7s %7s %7s %6s %6s %7s %s %s\n' path place wall_s cpu_s user_s syncs moved_cl "/frag_cl" bound_cl "/bound" rate_MiB dd_MiB "/dd" frag_f frag_d freeRuns moves mv/sync check bytes
# The middle value of the numbers given (the mean of the middle two for an
# even count).
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

run() {
  local name=$1 image=$2 edition=$3 kind=$4 placement=$5 clusterBytes=${6:-4096}
  local census fragcl bound walls_k=() cpus_k=() users_k=() syncs_k=() dds_k=() k wall user sys moved bytes mib
  for ((k = 1; k <= runs; k++)); do
    cp --sparse=always "$image" "$work"
    sync "$work"
    if ((k == 1)); then
      if [ "$kind" = ntfs ]; then census=$("$ntfsbench" census "$work"); else census=$("$fatbench" census "$work" | grep '^CENSUS'); fi
      fragcl=$(field frag_movable_clusters "$census")
      bound=$(field pack_lower_bound_clusters "$census")
    fi
    strace -f --seccomp-bpf -c -e trace=fsync,fdatasync,sync_file_range -o "$log.strace" \
      /usr/bin/time -f "%e %U %S" -o "$log.time" \
      "$cli" defrag "$work" --edition "$edition" --json --no-map --placement "$placement" >"$log" 2>"$log.err" || {
      echo "$name $placement: zarnix-cli failed" >&2
      cat "$log.err" >&2
      return 1
    }
    read -r wall user sys <"$log.time"
    walls_k+=("$wall")
    cpus_k+=("$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')")
    users_k+=("$user")
    syncs_k+=("$(awk '$NF ~ /^(fsync|fdatasync)$/ { n += $4 } END { print n + 0 }' "$log.strace")")
    moved=$(json movedClusters)
    bytes=$((moved * clusterBytes))
    mib=$(( (bytes + 1048575) / 1048576 )); [ "$mib" -gt 0 ] || mib=1
    dds_k+=("$(dd if="$work" of="$ddout" bs=1M count="$mib" conv=fdatasync 2>&1 | sed -n 's/.*copied, \([0-9.e+-]*\) s,.*/\1/p')")
    rm -f "$ddout"
  done
  local cpu usr syncs dd_secs fragfiles fragdirs free clean
  wall=$(median "${walls_k[@]}")
  cpu=$(median "${cpus_k[@]}")
  usr=$(median "${users_k[@]}")
  syncs=$(median "${syncs_k[@]}")
  dd_secs=$(median "${dds_k[@]}")
  read -r fragfiles fragdirs < <(sleuth_fragmented "$work")
  free=$(sleuth_free_runs "$work" "$kind")
  if [ "$kind" = ntfs ]; then ntfsfix -n "$work" >/dev/null 2>&1 && clean=clean || clean=NOT-clean
  else fsck.fat -n "$work" >/dev/null 2>&1 && clean=clean || clean=NOT-clean; fi
  local kept=-
  if [ "$image" = "$heavyimg" ] || [ "$image" = "$ntfsheavyimg" ]; then
    local verified=0
    if [ "$image" = "$heavyimg" ]; then "$fatbench" verify "$work" >"$log.verify" 2>&1 || verified=$?
    else "$ntfsbench" verify "$work" "$ntfsheavyfiles" >"$log.verify" 2>&1 || verified=$?; fi
    if [ "$verified" = 0 ]; then kept=kept
    else kept="differ:$(sed -n 's/.*differing=\([0-9]*\).*/\1/p' "$log.verify")"; fi
  fi
  awk -v n="$name" -v p="$placement" -v w="$wall" -v c="$cpu" -v u="$usr" -v sy="$syncs" -v m="$moved" -v f="$fragcl" \
      -v b="$bound" -v by="$bytes" -v mib="$mib" -v d="$dd_secs" -v ff="$fragfiles" -v fd="$fragdirs" -v fr="$free" \
      -v cl="$clean" -v kp="$kept" -v mv="$(json moves)" 'BEGIN {
    rate = w > 0 ? by / w / 1048576 : 0; dr = d > 0 ? mib / d : 0
    printf "%-6s %-8s %8.2f %7.2f %7.2f %6d %8d %9.2f %8d %9.2f %8.1f %7.1f %7.2f %7d %7d %6d %6d %7.1f %s %s\n", n, p, w, c, u, sy, m,
      (f > 0 ? m / f : 0), b, (b > 0 ? m / b : 0), rate, dr, (dr > 0 ? rate / dr : 0), ff, fd, fr, mv, (sy > 0 ? mv / sy : mv), cl, kp }'
  echo "$name $placement $wall $cpu $usr $moved" >>"$walls"
  # The second defragment of the same volume should find nothing to do.
  local again verdict
  if "$cli" defrag "$work" --edition "$edition" --json --no-map --placement "$placement" >"$log" 2>"$log.err"; then
    again=$(json movedFiles)
    if [ "${again:-x}" = 0 ]; then verdict="moves nothing"; else verdict="NOT idle: ${again:-?} files moved"; fi
  else
    verdict="FAILED: $(head -1 "$log.err")"
  fi
  echo "       second pass: $verdict; before: fragmented files' clusters $fragcl, bound $bound"
}

# The goals' ratios from the rows' median times: the XP path against the
# 98 SE path, and the planned placement against the standard one; by wall
# time, as the goals are stated, by CPU time, which a busy disk moves less,
# and by user time, which it hardly moves at all.
ratios() {
  local col
  for col in 3 4 5; do
    awk -v col="$col" '{ w[$1 " " $2] = $col }
      function r(a, b) { return (a in w && b in w && w[b] > 0) ? sprintf("%.2f", w[a] / w[b]) : "-" }
      END {
        printf "%s ratios: fatxp/fat98 standard %s, planned %s; fatxph/fat98h standard %s, planned %s;", col == 3 ? "wall" : col == 4 ? "cpu" : "user", r("fatxp standard", "fat98 standard"), r("fatxp planned", "fat98 planned"), r("fatxph standard", "fat98h standard"), r("fatxph planned", "fat98h planned")
        printf " planned/standard fat98 %s, fatxp %s, ntfs %s, fat98h %s, fatxph %s, ntfsh %s, fat512 %s\n", r("fat98 planned", "fat98 standard"), r("fatxp planned", "fatxp standard"), r("ntfs planned", "ntfs standard"), r("fat98h planned", "fat98h standard"), r("fatxph planned", "fatxph standard"), r("ntfsh planned", "ntfsh standard"), r("fat512 planned", "fat512 standard")
      }' "$walls"
  done
  # The planned placement should never move more than the standard one.
  awk '{ m[$1 " " $2] = $6 }
    function r(p) { return (p " planned" in m && p " standard" in m && m[p " standard"] > 0) ? sprintf("%.3f", m[p " planned"] / m[p " standard"]) : "-" }
    END { printf "clusters moved, planned/standard: fat98 %s, fatxp %s, ntfs %s, fat98h %s, fatxph %s, ntfsh %s, fat512 %s\n", r("fat98"), r("fatxp"), r("ntfs"), r("fat98h"), r("fatxph"), r("ntfsh"), r("fat512") }' "$walls"
}

for path in $only; do
  case $path in
    fat98) for p in standard planned; do run fat98 "$fatimg" 98SE fat $p; done ;;
    fatxp) for p in standard planned; do run fatxp "$fatimg" XP fat $p; done ;;
    ntfs) for p in standard planned; do run ntfs "$ntfsimg" XP ntfs $p; done ;;
    fat98h) for p in standard planned; do run fat98h "$heavyimg" 98SE fat $p; done ;;
    fatxph) for p in standard planned; do run fatxph "$heavyimg" XP fat $p; done ;;
    ntfsh) for p in standard planned; do run ntfsh "$ntfsheavyimg" XP ntfs $p; done ;;
    fat512) for p in standard planned; do run fat512 "$fat512img" 98SE fat $p 512; done ;;
    *) echo "defrag_bench: unknown path $path" >&2; exit 2 ;;
  esac
done
ratios
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
