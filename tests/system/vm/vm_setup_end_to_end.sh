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

cat >"$work/page.script" <<'SCRIPT'
menu Tools2(0)
select List(3) E:
click Opt(6)
type Txt(3) 64
type Txt(4) 128
click SwapCmd(3)
select List(3) C:
click Opt(8)
click SwapCmd(3)
click SwapCmd(0)
select List(3) E:
click PageChk
click SwapCmd(0)
answer OK Shutdown all applications and begin virtual memory setup?
SCRIPT
echo "== The window"
run_window_script "$work/page.script"
grep -q 'Shutdown all applications and begin virtual memory setup? -> OK' "$work/page.script.out" ||
  fail "the setup was not confirmed"
grep -qx restart "$machine/state/restart-request" 2>/dev/null || fail "the window asked for no restart"

echo "== boot --run"
boot_until_settled
[ "$restarts" = 2 ] || fail "the machine restarted $restarts times, not twice"

paging=$(paging_files)
[ "$paging" = 'E:\pagefile.sys 64 128' ] || fail "PagingFiles is \"$paging\""
[ ! -e "$machine/drives/C/pagefile.sys" ] || fail "C:\\pagefile.sys is left"
check_nothing_left "$image"
ntfsfix -n "$image" >"$work/ntfsfix.txt" 2>&1 || { cat "$work/ntfsfix.txt"; fail "ntfsfix -n"; }

inode=$(root_inode "$image" pagefile.sys)
[ -n "$inode" ] || fail "E:\\pagefile.sys is missing"
data_runs "$image" "$inode" >"$work/runs"
cat "$work/runs" | sed 's/^/-- E:\\pagefile.sys run: /'
[ "$(wc -l <"$work/runs")" = 1 ] || fail "E:\\pagefile.sys lies in $(wc -l <"$work/runs") runs"
read -r first length <"$work/runs"
[ "$length" -ge $((64 * 256)) ] || fail "E:\\pagefile.sys holds $length clusters"
zone=$(ntfs_zone_start "$image" $((64 * 256)))
echo "-- zone start by the rules: $zone"
[ "$first" = "$zone" ] || fail "E:\\pagefile.sys starts at $first, not at the zone start $zone"

check_machine_unchanged "$image" E:
echo "PASS"
