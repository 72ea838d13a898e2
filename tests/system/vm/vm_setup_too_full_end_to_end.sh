#!/usr/bin/env bash
# The setup on a drive too full for it: E: (NTFS) holds a 96 MB paging
# file and little else free, and the window asks for a 90 - 180 MB one
# with "Optimize". The preparing pass finds too little room beside the
# zone, so the machine restarts once with the paging file shrunk away
# ("^0"); the repeated pass still finds too little, ends (NoSpace) and
# takes everything back. The undo installs the sizes asked for on the page
# (the paging-file list becomes the "PagingIn" list: only the optimizing
# was given up), so the next start gives E:\pagefile.sys its 90 MB. All
# else is as before the setup: the registry (but the program's settings
# and the paging-file list), every file of E: and C:, no setup file.
#   vm_setup_too_full_end_to_end.sh SOURCE-TREE
tree="$1"
source "$tree/tests/system/vm/vm_end_to_end_lib.sh"

tool init --default >/dev/null
image=$(image_of E)
# The drive packed first, so the allocator of the tools below finds room
# for a 96 MB paging file, which then leaves about 64 MB free.
"$bin/zarnix-cli" defrag "$image" --no-map >/dev/null
head -c $((96 << 20)) /dev/zero >"$work/paging"
ntfscp -f "$image" "$work/paging" pagefile.sys >/dev/null 2>&1
rm -f "$work/paging"
tool reg add "$memory_key" /v PagingFiles /t REG_MULTI_SZ /d 'E:\pagefile.sys 96 96' /f >/dev/null
tool boot >"$work/first-boot.txt"
grep -q 'Paging file E:\\pagefile.sys (96 MB): present' "$work/first-boot.txt" ||
  { cat "$work/first-boot.txt"; fail "the machine did not start with the 96 MB paging file"; }

snapshot_machine "$image" before

{
  paging_page_script E: 90 180
  echo 'answer OK Shutdown all applications and begin virtual memory setup?'
} >"$work/page.script"
echo "== The window"
run_window_script "$work/page.script"
grep -qx restart "$machine/state/restart-request" 2>/dev/null || fail "the window asked for no restart"
stage=$(tool reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\RunOnce' /v Zarnix | sed -n 's/.*Zarnix.exe" *//p')
[ "$stage" = '^0E' ] || fail "the next stage is \"$stage\", not the shrink restart ^0E"
[ "$(paging_files)" = 'E:\pagefile.sys 32 32' ] || fail "the shrink restart does not shrink: $(paging_files)"

echo "== boot --run"
boot_until_settled
[ "$restarts" = 1 ] || fail "the machine restarted $restarts times, not once"
grep -A8 'Zarnix.exe" ^0E' "$work/boot.txt" | grep -q 'Ended with exit code 1' ||
  fail "the repeated preparing pass did not end as a failed run"
# The user is told why the setup ended, not only that it was canceled.
find "$machine/drives/C" -iname zarnix.log -exec cat {} + | tr -d '\r' | grep -q 'There is insufficient free space on this' ||
  fail "the program's log does not say the drive has too little free space"
echo "== One more start"
tool boot | grep -E 'Paging file|renames' | sed 's/^/   /'

[ "$(paging_files)" = 'E:\pagefile.sys 90 180' ] || fail "PagingFiles is \"$(paging_files)\", not the sizes asked for"
inode=$(root_inode "$image" pagefile.sys)
[ -n "$inode" ] || fail "E:\\pagefile.sys is missing"
size=$(istat "$image" "$inode" | sed -n 's/.*Type: \$DATA.* size: \([0-9]*\).*/\1/p' | head -n 1)
[ "$size" = $((90 << 20)) ] || fail "E:\\pagefile.sys holds $size bytes, not 90 MB"
check_nothing_left "$image"
ntfsfix -n "$image" >"$work/ntfsfix.txt" 2>&1 || { cat "$work/ntfsfix.txt"; fail "ntfsfix -n"; }

check_machine_unchanged "$image" E:
echo "PASS"
