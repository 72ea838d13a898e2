#!/usr/bin/env bash
# The whole setup on a Windows 98 SE machine through the programs
# themselves: the swap file moves from C:\WINDOWS to D: (FAT32) at 64 -
# 128 MB while a file at the start of D: is held open by Windows (listed in
# the machine's held-open files, hidden and system). The start-up copy goes
# through AUTOEXEC.BAT and WININIT.INI. Afterwards: D:\pagefile.sys is one
# run of at least 64 MB starting just past the root folder; system.ini
# names it; the held file has its content, long name and attributes; every
# other file of D: keeps its hash; the user's AUTOEXEC.BAT is back byte for
# byte; no setup file (nor the VMFILE1.TMP an earlier setup left), WININIT.INI
# or RunOnce entry is left; fsck.fat finds
# the volume clean; the machine restarted three times.
#   vm_setup_98se_end_to_end.sh SOURCE-TREE
set -euo pipefail
tree="$1"
bin="$tree/build/bin"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
machine="$work/machine"
export QT_QPA_PLATFORM=offscreen MTOOLS_SKIP_CHECK=1
fail() { echo "FAIL: $*" >&2; exit 1; }
tool() { "$bin/zarnix-machine" --machine "$machine" "$@"; }
settings='HKLM\Software\Halvorn\Zarnix\Settings'
runonce='HKCU\Software\Microsoft\Windows\CurrentVersion\RunOnce'

tool init --edition 98SE --default >/dev/null
tool boot >/dev/null || true
image="$machine/images/fat32.img"
held_long='My Documents/notes on market.txt'
printf '@ECHO OFF\r\nPATH C:\\WINDOWS;C:\\WINDOWS\\COMMAND\r\nSET BLASTER=A220 I5 D1\r\n' >"$machine/drives/C/AUTOEXEC.BAT"
cp "$machine/drives/C/AUTOEXEC.BAT" "$work/autoexec.before"
echo 'D:\MYDOCU~1\NOTESO~1.TXT' >"$machine/state/held-open-files.txt"
mattrib -i "$image" +h +s "::/$held_long"
# The held file lies where the zone belongs.
held_inode=$(ifind -n "/$held_long" "$image")
held_sector=$(istat -r "$image" "$held_inode" | sed -n 's/.*Starting address: \([0-9]*\).*/\1/p' | head -n 1)
cluster_area=$(fsstat "$image" | sed -n 's/.*Cluster Area: \([0-9]*\) - .*/\1/p')
cluster_bytes=$(fsstat "$image" | sed -n 's/^Cluster Size: \([0-9]*\)/\1/p')
per_cluster=$((cluster_bytes / 512))
[ "$held_sector" -lt $((cluster_area + 16 * per_cluster)) ] || fail "the held file is not at the start of D: ($held_sector)"

hashes() {
  fls -r -p -F -u "$image" | while IFS=$'\t' read -r head name; do
    inode=${head##* }; inode=${inode%:}
    case "$name" in PAGEFILE.SYS|pagefile.sys|\$*) continue ;; esac
    printf '%s %s\n' "$(icat "$image" "$inode" | sha256sum | cut -d' ' -f1)" "$name"
  done | sort
}
hashes >"$work/before.txt"
[ "$(wc -l <"$work/before.txt")" -gt 100 ] || fail "too few files listed on D:"
# What an earlier setup may have left; every defragment removes it.
printf 'left over' >"$work/vmfile"
mcopy -i "$image" "$work/vmfile" ::/VMFILE1.TMP

# What the Virtual memory page stores for D: at 64 - 128 MB, optimized.
tool reg add "$settings" /v PagingIn /t REG_MULTI_SZ /d 'D:\pagefile.sys 64 128' /f >/dev/null
tool reg add "$settings" /v PagingOut /t REG_MULTI_SZ /d 'C:\WINDOWS\WIN386.SWP 0 0' /f >/dev/null
tool reg add "$settings" /v SSD /d 'D:\' /f >/dev/null

stage="^0D"
restarts=0
while [ -n "$stage" ]; do
  echo "== Stage $stage"
  status=0
  "$bin/zarnix" --machine "$machine" "$stage" >/dev/null 2>&1 || status=$?
  [ "$status" = 0 ] || fail "stage $stage ended with $status"
  stage=$(tool reg query "$runonce" /v Zarnix 2>/dev/null | sed -n 's/.*Zarnix.exe" *//p' || true)
  if [ -n "$stage" ]; then
    restarts=$((restarts + 1))
    [ "$restarts" -le 6 ] || fail "the setup keeps restarting"
    echo "== Restart $restarts (next stage $stage)"
    tool boot | grep -E 'Copied|Attributes|Start-up copy|Moved|Deleted|Kept|Paging' | sed 's/^/   /' || true
  fi
done
[ "$restarts" = 3 ] || fail "the machine restarted $restarts times, not 3"

ini="$machine/drives/C/WINDOWS/SYSTEM.INI"
for line in 'Paging=on' 'PagingFile=D:\pagefile.sys' 'MinPagingFileSize=65536' 'MaxPagingFileSize=131072'; do
  grep -qxF "$line" <(tr -d '\r' <"$ini") || fail "system.ini lacks $line"
done
[ ! -e "$machine/drives/C/WINDOWS/WIN386.SWP" ] || fail "the old swap file is left"

inode=$(ifind -n /PAGEFILE.SYS "$image")
runs=$(istat -r "$image" "$inode" | grep -c 'Starting address' || true)
start=$(istat -r "$image" "$inode" | sed -n 's/.*Starting address: \([0-9]*\).*/\1/p' | head -n 1)
length=$(istat -r "$image" "$inode" | sed -n 's/.*length: \([0-9]*\).*/\1/p' | head -n 1)
echo "-- D:\\pagefile.sys: $runs run(s), sector $start, $length sectors"
[ "$runs" = 1 ] || fail "D:\\pagefile.sys lies in $runs runs"
[ "$length" -ge $((64 * 2048)) ] || fail "D:\\pagefile.sys holds $length sectors"
# Cluster 2 is the root folder, which stays; the zone starts at cluster 3.
[ "$start" = $((cluster_area + per_cluster)) ] || fail "D:\\pagefile.sys starts at sector $start"

mattrib -i "$image" "::/$held_long" | grep -q '^  A  SH\| SH ' || fail "the held file lost its attributes: $(mattrib -i "$image" "::/$held_long")"
hashes >"$work/after.txt"
diff "$work/before.txt" "$work/after.txt" || fail "files of D: changed"
cmp "$work/autoexec.before" "$machine/drives/C/AUTOEXEC.BAT" || fail "AUTOEXEC.BAT is not the user's"
for f in AUTOEXEC.___ AUTOEXEC.ADD WINDOWS/WININIT.INI ZARN_DEL.TMP; do
  [ ! -e "$machine/drives/C/$f" ] || fail "C:\\$f is left"
done
for name in PAGEFILE.NEW PAGEFILE.TMP PAGEFILE.NUL ZARN.TMP ZARN_REN.TMP VMFILE1.TMP; do
  [[ ! "$(ifind -n "/$name" "$image" 2>/dev/null || true)" =~ ^[0-9] ]] || fail "D:\\$name is left"
done
tool reg query "$runonce" /v Zarnix >/dev/null 2>&1 && fail "the RunOnce entry is left"
ssd=$(tool reg query "$settings" /v SSD 2>/dev/null | sed -n 's/.*REG_SZ *//p')
[ -z "$ssd" ] || fail "the setup drive setting is left ($ssd)"
fsck.fat -n "$image" >"$work/fsck.txt" 2>&1 || { cat "$work/fsck.txt"; fail "fsck.fat -n"; }
echo "PASS"
