#!/usr/bin/env bash
# The main job on the default machine (made on first use, with its sample
# FAT12, FAT32 and NTFS drives). With a display the window opens; without
# one, the image drives are analyzed and then defragmented unattended, and
# the operation summaries the program logs are printed.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only the programs this job runs: the tests are built by scripts/test.sh.
bash scripts/build.sh zarnix zarnix-cli zarnix-machine dudozav
bin=build/bin

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$bin/zarnix" "$@"
fi

if ! "$bin/zarnix-machine" show >/dev/null 2>&1; then
  "$bin/zarnix-machine" init --default
fi
"$bin/zarnix-machine" show
machine=$("$bin/zarnix-machine" show | sed -n 's/^Machine \(.*\): .*/\1/p')
log="$machine/drives/C/Program Files/Zarnix/Zarnix.log"
drives=$("$bin/zarnix-machine" show | awk '$1 ~ /^[A-Z]:$/ && $0 !~ /host folder/ { printf "%s ", $1 }')

for d in $drives; do
  echo
  echo "== Analyze $d"
  "$bin/zarnix-cli" analyze "$d" --no-map | head -n 12 || true
done
# The program never works the floppy drive A: unattended.
fixed=$(printf '%s\n' $drives | grep -v '^A:$' | tr '\n' ' ')

before=0
[ -f "$log" ] && before=$(stat -c %s "$log")
echo
echo "== Defragment $fixed(unattended)"
status=0
"$bin/zarnix" $fixed || status=$?
echo
echo "== Operation summary (from $log)"
tail -c +$((before + 1)) "$log" | tr -d '\r'
exit $status
