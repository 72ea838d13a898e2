#!/bin/sh
# Times `zarnix-cli defrag` on a fragmented sparse NTFS image of SIZE_GIB
# (>= 4) and sets the moved bytes per second against a sequential copy by
# dd of as many bytes on the same file system in the same run; the
# placement is set against its lower bounds (every fragmented movable file
# moves at least once).
# Usage: bench/ntfs_defrag_bench.sh [BUILD_DIR] [SIZE_GIB] [WORK_DIR]
# `bench_ntfs_defrag defrag IMAGE` runs the same pass in-process.
set -eu
BUILD=${1:-build}
SIZE=${2:-4}
WORK=${3:-$(mktemp -d)}
BIN="$BUILD/bin/bench_ntfs_defrag"
CLI="$BUILD/bin/zarnix-cli"
[ -x "$BIN" ] || { echo "build the target bench_ntfs_defrag first (include bench/ntfs_defrag.cmake)" >&2; exit 2; }
[ -x "$CLI" ] || { echo "build the target zarnix-cli first" >&2; exit 2; }
mkdir -p "$WORK"
IMG="$WORK/ntfs_defrag.img"
echo "building a fragmented ${SIZE} GiB NTFS image in $WORK ..."
"$BIN" build "$IMG" "$SIZE" || { echo "could not build the image $IMG" >&2; exit 2; }
BEFORE=$("$BIN" census "$IMG")
OUT=$("$CLI" defrag "$IMG" --edition XP --json --no-map) || { echo "$OUT" >&2; exit 1; }
AFTER=$("$BIN" census "$IMG")
json() { echo "$OUT" | sed -n "s/^ *\"$1\": \([0-9.]*\).*/\1/p" | head -1; }
field() { echo "$2" | sed -n "s/.* $1=\([0-9]*\).*/\1/p"; }
MOVED=$(json movedClusters)
FILES=$(json movedFiles)
SECS=$(json seconds)
CLUSTER=$(ntfsinfo -m "$IMG" 2>/dev/null | awk -F': *' '/Cluster Size/ {print $2; exit}')
BYTES=$((MOVED * ${CLUSTER:-4096}))
# The machine's sequential copy of as many bytes, made durable the same way.
MIB=$(( (BYTES + 1048575) / 1048576 ))
[ "$MIB" -gt 0 ] || MIB=1
T0=$(date +%s.%N)
dd if="$IMG" of="$WORK/copy.bin" bs=1M count="$MIB" skip=64 conv=fdatasync 2>/dev/null
T1=$(date +%s.%N)
rm -f "$WORK/copy.bin"
echo "files moved: $FILES; clusters moved: $MOVED ($BYTES bytes) in $SECS s"
awk -v b="$BYTES" -v s="$SECS" -v m="$MIB" -v t0="$T0" -v t1="$T1" 'BEGIN {
  r = s > 0 ? b / s / 1048576 : 0; d = t1 - t0; c = d > 0 ? m / d : 0
  printf "moved rate: %.1f MiB/s; dd copy of %d MiB: %.1f MiB/s (conv=fdatasync); ratio %.2f (goal >= 0.50)\n", r, m, c, (c > 0 ? r / c : 0) }'
LOWER=$(field frag_movable_clusters "$BEFORE")
echo "fragmented movable files before: $(field frag_movable "$BEFORE") ($LOWER clusters), kept in place: $(field frag_fixed "$BEFORE")"
echo "fragmented movable files left: $(field frag_movable "$AFTER") (goal 0), kept in place: $(field frag_fixed "$AFTER")"
awk -v m="$MOVED" -v l="$LOWER" 'BEGIN {
  printf "clusters moved against the fragmented files'"'"' clusters: %d / %d = %.2f\n", m, l, (l > 0 ? m / l : 0) }'
ntfsfix -n "$IMG" >/dev/null 2>&1 && echo "ntfsfix -n: clean" || echo "ntfsfix -n: NOT clean"
[ -n "${3:-}" ] || rm -rf "$WORK"
