#!/usr/bin/env bash
# Compares `zarnix-cli drivetest` with `dd iflag=direct bs=1M` over the
# same bytes (the volume's data area, from its first 4 KiB-aligned byte) of
# a 64 MiB image whose every block is written (no holes), in the same run.
# Both bypass the page cache; the figures should be within a factor of 2.
#
#   bench/drivetest_bench.sh [BUILD_DIR] [SECONDS]   (default: build, 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
seconds=${2:-5}
cli=$build/bin/zarnix-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
img=$work/fat32-64m.img

if [ ! -x "$cli" ]; then
  echo "building zarnix-cli in $build" >&2
  cmake --build "$build" --target zarnix-cli >&2
fi

# Random bytes first, so that the data area mkfs.fat leaves alone is real data.
dd if=/dev/urandom of="$img" bs=1M count=64 status=none
mkfs.fat -F 32 "$img" >/dev/null
sync

json=$("$cli" drivetest "$img" --seconds "$seconds" --json)
read -r start length rate direct < <(python3 -c '
import json, sys
j = json.load(sys.stdin)
print(j["dataAreaStart"], j["dataAreaBytes"], j["megabytesPerSecond"], j["pageCacheBypassed"])' <<<"$json")

# The range the drive test reads: from the first 4 KiB-aligned byte of the
# data area, whole 1 MiB blocks.
first=$(( (start + 4095) / 4096 * 4096 ))
blocks=$(( (length - (first - start)) / 1048576 ))
# dd's own timing of each pass (its start-up between passes left out), as
# many passes as fit in the same time.
t0=$(date +%s%N)
passes=0
ddseconds=0
while :; do
  took=$(dd if="$img" of=/dev/null bs=1M iflag=direct,skip_bytes skip="$first" count="$blocks" 2>&1 |
    awk '/copied/ { for (i = 1; i <= NF; i++) if ($(i+1) == "s,") print $i }')
  ddseconds=$(awk "BEGIN{print $ddseconds + $took}")
  passes=$((passes + 1))
  t1=$(date +%s%N)
  [ $(( (t1 - t0) / 1000000000 )) -ge "$seconds" ] && break
done
ddrate=$(awk "BEGIN{printf \"%.2f\", $passes * $blocks / $ddseconds}")

printf 'data area: %d bytes from byte %d; %d blocks of 1 MiB per pass\n' "$length" "$start" "$blocks"
printf 'zarnix-cli drivetest:    %.2f MiB/s (page cache bypassed: %s)\n' "$rate" "$direct"
printf 'dd iflag=direct bs=1M:   %s MiB/s (%d passes)\n' "$ddrate" "$passes"
awk "BEGIN{printf \"ratio (drivetest / dd): %.2f\n\", $rate / $ddrate}"
