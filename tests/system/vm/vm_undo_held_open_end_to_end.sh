#!/usr/bin/env bash
# Windows 9x: a file Windows holds open inside the new swap file's zone
# decides, in the stage-1 pass itself, that the setup needs the start-up
# copy and stage 3; with nothing held there it goes straight to the last
# stage. Both runs start from the Virtual memory page on a 98 SE machine
# (the swap file moves from C:\WINDOWS to D:, FAT32) and go through the
# programs: the window, the stage runs and the machine's start-up. The
# held run is taken to its end: the swap file lies in one run just past
# D:'s root folder, the held file keeps its content, long name and
# attributes, and the user's AUTOEXEC.BAT is back byte for byte.
#   vm_undo_held_open_end_to_end.sh SOURCE-TREE
tree="$1"
source "$tree/tests/system/vm/vm_end_to_end_lib.sh"
export MTOOLS_SKIP_CHECK=1
held_long='My Documents/notes on market.txt'
user_batch=$'@ECHO OFF\r\nPATH C:\\WINDOWS;C:\\WINDOWS\\COMMAND\r\nSET BLASTER=A220 I5 D1\r\n'

# A fresh 98 SE machine whose D: starts with the file Windows holds (when
# $1 is "held"), the page set for D: and the setup begun; prints the stage
# the stage-1 pass leads to.
stage_after_first_pass() {
  rm -rf "$machine"
  tool init --edition 98SE --default >/dev/null
  tool boot >/dev/null || true
  image=$(image_of D)
  printf '%s' "$user_batch" >"$machine/drives/C/AUTOEXEC.BAT"
  if [ "$1" = held ]; then
    echo 'D:\MYDOCU~1\NOTESO~1.TXT' >"$machine/state/held-open-files.txt"
    mattrib -i "$image" +h +s "::/$held_long"
  fi
  {
  paging_page_script D: 64 128
  echo 'answer OK Shutdown all applications and begin virtual memory setup?'
} >"$work/page.script"
  run_window_script "$work/page.script" >/dev/null
  local next
  next=$(next_stage)
  [ "$next" = '^1D' ] || fail "the page left the stage \"$next\", not ^1D"
  tool boot >/dev/null || true
  "$bin/zarnix" --machine "$machine" '^1D' >/dev/null 2>&1 || fail "^1D exited $?"
  next_stage
}

echo "== Nothing held open at the start of D:"
next=$(stage_after_first_pass free)
echo "   stage 1 leads to $next"
[ "$next" = '^4D' ] || fail "with nothing held the setup goes on with \"$next\", not ^4D"

echo "== $held_long held open"
next=$(stage_after_first_pass held)
echo "   stage 1 leads to $next"
[ "$next" = '^3D' ] || fail "with a file held in the zone the setup goes on with \"$next\", not ^3D"
image=$(image_of D)
held_inode=$(ifind -n "/$held_long" "$image")
held_hash=$(icat "$image" "$held_inode" | sha256sum)
boot_until_settled
[ "$restarts" = 2 ] || fail "the machine restarted $restarts times after stage 1, not twice"

[ -z "$(next_stage)" ] || fail "a stage is still scheduled"
inode=$(root_inode "$image" pagefile.sys)
[ -n "$inode" ] || fail "D:\\pagefile.sys is missing"
data_runs "$image" "$inode" >"$work/runs"
sed 's/^/-- D:\\pagefile.sys run (sectors): /' "$work/runs"
[ "$(wc -l <"$work/runs")" = 1 ] || fail "D:\\pagefile.sys lies in $(wc -l <"$work/runs") runs"
fat_geometry "$image"
read -r first length <"$work/runs"
# Cluster 2 is the root folder, which stays; the zone starts at cluster 3.
[ "$first" = $((fat_area + fat_spc)) ] || fail "D:\\pagefile.sys starts at sector $first"
[ "$length" -ge $((64 * 2048)) ] || fail "D:\\pagefile.sys holds $length sectors"
held_inode=$(ifind -n "/$held_long" "$image")
[ "$(icat "$image" "$held_inode" | sha256sum)" = "$held_hash" ] || fail "the held file's content changed"
mattrib -i "$image" "::/$held_long" | grep -q ' SH ' || fail "the held file lost its attributes"
cmp <(printf '%s' "$user_batch") "$machine/drives/C/AUTOEXEC.BAT" || fail "AUTOEXEC.BAT is not the user's"
for name in AUTOEXEC.ADD AUTOEXEC.___ ZARN_DEL.TMP WINDOWS/WININIT.INI; do
  [ ! -e "$machine/drives/C/$name" ] || fail "C:\\$name is left"
done
[ -z "$(root_inode "$image" ZARN_REN.TMP)" ] || fail "the copy folder is left"
fsck.fat -n "$image" >"$work/check.txt" 2>&1 || { cat "$work/check.txt"; fail "fsck.fat -n"; }
echo "PASS"
