#!/usr/bin/env bash
# The setup on the default machine's E: (NTFS) with a 48 - 96 MB paging
# file, set to 64 - 128 MB with "Optimize". The old paging file is larger
# than the smallest one, so the preparing pass puts a 32 MB PAGEFILE.TMP
# in the highest free space (in pieces) and the first restart makes it the
# paging file. What is left free beyond the zone then lies in runs shorter
# than E:'s largest fragmented file, whose pieces reach into the zone: it
# cannot leave whole, and held back as fragmented its pieces used to push
# the zone off the volume, after which the setup undid itself without a
# word and the stage ended with status 0. Its pieces now leave the zone one
# by one: afterwards E:\pagefile.sys is one run at the zone start, every
# start of the program ended with status 0, the machine restarted twice,
# ntfsfix finds the volume clean, and every other file and the registry
# (but the program's settings and the paging-file list) are as before.
#   vm_setup_pieces_in_zone_end_to_end.sh SOURCE-TREE
tree="$1"
source "$tree/tests/system/vm/vm_end_to_end_lib.sh"

tool init --default >/dev/null
image=$(image_of E)
tool reg add "$memory_key" /v PagingFiles /t REG_MULTI_SZ /d 'E:\pagefile.sys 48 96' /f >/dev/null
tool boot >"$work/first-boot.txt"
grep -Eq 'Paging file E:\\pagefile.sys \(48 MB\): (present|created)' "$work/first-boot.txt" ||
  { cat "$work/first-boot.txt"; fail "the machine did not start with the 48 MB paging file"; }

snapshot_machine "$image" before

cat >"$work/page.script" <<'SCRIPT'
menu Tools2(0)
select List(3) E:
click Opt(6)
type Txt(3) 64
type Txt(4) 128
click SwapCmd(3)
click SwapCmd(0)
select List(3) E:
click PageChk
click SwapCmd(0)
answer OK Shutdown all applications and begin virtual memory setup?
SCRIPT
echo "== The window"
run_window_script "$work/page.script"
[ "$(next_stage)" = '^1E' ] || fail "the next stage is \"$(next_stage)\", not ^1E"
tmp=$(root_inode "$image" PAGEFILE.TMP)
[ -n "$tmp" ] || fail "the preparing pass placed no PAGEFILE.TMP"
echo "-- E:\\PAGEFILE.TMP in $(data_runs "$image" "$tmp" | wc -l) runs"

echo "== boot --run"
boot_until_settled
grep -q 'Moved E:\\PAGEFILE.TMP to E:\\pagefile.sys' "$work/boot.txt" ||
  fail "the first restart did not make PAGEFILE.TMP the paging file"
if grep 'Ended with exit code' "$work/boot.txt" | grep -qv 'exit code 0$'; then
  fail "a start of the program failed: $(grep 'Ended with exit code' "$work/boot.txt" | tr '\n' ' ')"
fi
grep -q 'Moved E:\\PAGEFILE.NEW to E:\\pagefile.sys' "$work/boot.txt" ||
  fail "the last restart did not make PAGEFILE.NEW the paging file (the setup ended before)"
[ "$restarts" = 2 ] || fail "the machine restarted $restarts times, not twice"

paging=$(paging_files)
[ "$paging" = 'E:\pagefile.sys 64 128' ] || fail "PagingFiles is \"$paging\""
check_nothing_left "$image"
ntfsfix -n "$image" >"$work/ntfsfix.txt" 2>&1 || { cat "$work/ntfsfix.txt"; fail "ntfsfix -n"; }

inode=$(root_inode "$image" pagefile.sys)
data_runs "$image" "$inode" >"$work/runs"
sed 's/^/-- E:\\pagefile.sys run: /' "$work/runs"
[ "$(wc -l <"$work/runs")" = 1 ] || fail "E:\\pagefile.sys lies in $(wc -l <"$work/runs") runs"
read -r first length <"$work/runs"
[ "$length" -ge $((64 * 256)) ] || fail "E:\\pagefile.sys holds $length clusters"
zone=$(ntfs_zone_start "$image" $((64 * 256)))
echo "-- zone start by the rules: $zone"
[ "$first" = "$zone" ] || fail "E:\\pagefile.sys starts at $first, not at the zone start $zone"

check_machine_unchanged "$image" E:
echo "PASS"
