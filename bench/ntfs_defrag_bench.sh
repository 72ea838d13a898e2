#!/bin/sh
# Times one NTFS defragment on a fragmented sparse image of SIZE_GIB (>= 4)
# and sets the moved bytes per second against a sequential copy by dd on
# the same file system in the same run.
# Usage: bench/ntfs_defrag_bench.sh [BUILD_DIR] [SIZE_GIB] [WORK_DIR]
set -eu
BUILD=${1:-build}
SIZE=${2:-4}
WORK=${3:-$(mktemp -d)}
BIN="$BUILD/bin/bench_ntfs_defrag"
[ -x "$BIN" ] || BIN="$BUILD/bench_ntfs_defrag"
[ -x "$BIN" ] || { echo "build the target bench_ntfs_defrag first (include bench/ntfs_defrag.cmake)" >&2; exit 2; }
mkdir -p "$WORK"
IMG="$WORK/ntfs_defrag.img"
echo "building a fragmented ${SIZE} GiB NTFS image in $WORK ..."
"$BIN" build "$IMG" "$SIZE" || { echo "could not build the image $IMG" >&2; exit 2; }
# Sequential copy rate: 512 MiB read from the image's data and written out, synced.
T0=$(date +%s.%N)
dd if="$IMG" of="$WORK/copy.bin" bs=1M count=512 skip=64 conv=fdatasync 2>/dev/null
T1=$(date +%s.%N)
COPY=$(awk -v a="$T0" -v b="$T1" 'BEGIN { printf "%.3f", b - a }')
rm -f "$WORK/copy.bin"
OUT=$("$BIN" defrag "$IMG")
echo "$OUT"
echo "$OUT" | awk -v copy="$COPY" '
  /^moved_bytes_per_s/ { rate = $2 }
  END {
    dd = (copy > 0) ? 512 * 1048576 / copy : 0
    printf "dd_copy_bytes_per_s %.0f\n", dd
    if (dd > 0) printf "defrag_vs_copy %.3f\n", rate / dd
  }'
ntfsfix -n "$IMG" >/dev/null 2>&1 && echo "ntfsfix -n: clean" || echo "ntfsfix -n: NOT clean"
[ -n "${3:-}" ] || rm -rf "$WORK"
