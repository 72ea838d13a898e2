#!/usr/bin/env bash
# The setup moving the paging file to D: (FAT32) on Windows XP, started in
# the window: the confirmation warns that System Restore points of the
# drive go; System Restore is off for D: while the setup runs and on again
# after it; the new paging file lies whole where the rules put it (on FAT
# under XP folders stay where they are, so the zone slides past them);
# fsck.fat finds the volume clean; every other file and the registry (but
# the program's settings and the paging-file list) are as before.
#   vm_setup_fat32_xp_end_to_end.sh SOURCE-TREE
tree="$1"
source "$tree/tests/system/vm/vm_end_to_end_lib.sh"

tool init --default >/dev/null
tool reg add "$memory_key" /v PagingFiles /t REG_MULTI_SZ /d 'C:\pagefile.sys 768 1536' /f >/dev/null
tool boot >/dev/null
image=$(image_of D)
snapshot_machine "$image" before
sr_off() { cat "$machine/state/systemrestore-off.txt" 2>/dev/null || true; }
[ -z "$(sr_off)" ] || fail "System Restore is off before the setup: $(sr_off)"

cat >"$work/page.script" <<'SCRIPT'
menu Tools2(0)
select List(3) D:
click Opt(6)
type Txt(3) 64
type Txt(4) 128
click SwapCmd(3)
select List(3) C:
click Opt(8)
click SwapCmd(3)
click SwapCmd(0)
select List(3) D:
click PageChk
click SwapCmd(0)
answer OK Virtual memory setup will shutdown all applications
SCRIPT
echo "== The window"
run_window_script "$work/page.script"
grep -qF 'will delete all System Restore points for this drive. -> OK' "$work/page.script.out" ||
  fail "the confirmation did not name the System Restore points of the drive"
grep -qx restart "$machine/state/restart-request" 2>/dev/null || fail "the window asked for no restart"
[ "$(sr_off)" = D ] || fail "System Restore is not off for D: during the setup ($(sr_off))"

echo "== boot --run"
boot_until_settled
[ "$restarts" = 2 ] || fail "the machine restarted $restarts times, not twice"
[ -z "$(sr_off)" ] || fail "System Restore is still off after the setup: $(sr_off)"

paging=$(paging_files)
[ "$paging" = 'D:\pagefile.sys 64 128' ] || fail "PagingFiles is \"$paging\""
[ ! -e "$machine/drives/C/pagefile.sys" ] || fail "C:\\pagefile.sys is left"
check_nothing_left "$image"
fsck.fat -n "$image" >"$work/fsck.txt" 2>&1 || { cat "$work/fsck.txt"; fail "fsck.fat -n"; }

inode=$(root_inode "$image" pagefile.sys)
[ -n "$inode" ] || fail "D:\\pagefile.sys is missing"
fat_geometry "$image"
fat_cluster_runs "$image" "$inode" >"$work/runs"
sed 's/^/-- D:\\pagefile.sys run (clusters): /' "$work/runs"
[ "$(wc -l <"$work/runs")" = 1 ] || fail "D:\\pagefile.sys lies in $(wc -l <"$work/runs") runs"
read -r first length <"$work/runs"
[ "$length" -ge $((64 * 256)) ] || fail "D:\\pagefile.sys holds $length clusters"
zone=$(fat_nt_zone_start "$image" $((64 * 256)))
echo "-- zone start by the rules: $zone"
[ "$first" = "$zone" ] || fail "D:\\pagefile.sys starts at $first, not at the zone start $zone"

check_machine_unchanged "$image" D:
echo "PASS"
