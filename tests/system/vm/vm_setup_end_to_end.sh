#!/usr/bin/env bash
# The whole setup as a person starts it, on a copy of the default machine
# whose registry lists C:\pagefile.sys 768 1536: the window, driven by a
# script, opens Tools > Virtual memory, sets E: (NTFS) to a custom
# 64 - 128 MB paging file with "Optimize" and C: to none, and confirms;
# then the machine starts until nothing asks for a restart. Afterwards
# E:\pagefile.sys is one run of at least 64 MB where the rules put it,
# "PagingFiles" is exactly "E:\pagefile.sys 64 128", C:\pagefile.sys is
# gone, nothing of the setup is left, every other file and the registry
# (but the program's settings and the paging-file list) are as before,
# ntfsfix finds the volume clean, and the machine restarted twice (the
# preparing pass needs no shrink restart: E: had no paging file).
#   vm_setup_end_to_end.sh SOURCE-TREE
tree="$1"
source "$tree/tests/system/vm/vm_end_to_end_lib.sh"

tool init --default >/dev/null
tool reg add "$memory_key" /v PagingFiles /t REG_MULTI_SZ /d 'C:\pagefile.sys 768 1536' /f >/dev/null
tool boot >/dev/null
image=$(image_of E)
[ -e "$machine/drives/C/pagefile.sys" ] || fail "the start-up made no C:\\pagefile.sys"
snapshot_machine "$image" before

{
  paging_page_script E: 64 128 C:
  echo 'answer OK Shutdown all applications and begin virtual memory setup?'
} >"$work/page.script"
echo "== The window"
run_window_script "$work/page.script"
grep -q 'Shutdown all applications and begin virtual memory setup? -> OK' "$work/page.script.out" ||
  fail "the setup was not confirmed"
grep -qx restart "$machine/state/restart-request" 2>/dev/null || fail "the window asked for no restart"

echo "== boot --run"
boot_until_settled
[ "$restarts" = 2 ] || fail "the machine restarted $restarts times, not twice"

[ ! -e "$machine/drives/C/pagefile.sys" ] || fail "C:\\pagefile.sys is left"
check_setup_ended "$image" 'E:\pagefile.sys 64 128' ntfsfix

check_paging_file_run "$image" E: 64 ntfs

check_machine_unchanged "$image" E:
echo "PASS"
