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

{
  paging_page_script E: 64 128
  echo 'answer OK Shutdown all applications and begin virtual memory setup?'
} >"$work/page.script"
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

check_setup_ended "$image" 'E:\pagefile.sys 64 128' ntfsfix

check_paging_file_run "$image" E: 64 ntfs

check_machine_unchanged "$image" E:
echo "PASS"
