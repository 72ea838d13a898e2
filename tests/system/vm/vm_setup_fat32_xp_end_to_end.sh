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

{
  paging_page_script D: 64 128 C:
  echo 'answer OK Virtual memory setup will shutdown all applications'
} >"$work/page.script"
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

[ ! -e "$machine/drives/C/pagefile.sys" ] || fail "C:\\pagefile.sys is left"
check_setup_ended "$image" 'D:\pagefile.sys 64 128' fsck.fat

check_paging_file_run "$image" D: 64 fat

check_machine_unchanged "$image" D:
echo "PASS"
