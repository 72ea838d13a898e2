#!/usr/bin/env bash
# The setup on a drive whose own paging file is larger than the smallest
# one Windows runs with and lies in pieces: E: (NTFS) holds a 96 MB
# E:\pagefile.sys in two runs, and the window sets E: to 32 - 64 MB with
# "Optimize". The preparing pass places a temporary paging file,
# PAGEFILE.TMP, above the zone, and the first restart makes it the paging
# file; the next stages put the new paging file whole at the zone start.
# Afterwards E:\pagefile.sys is one run there, PAGEFILE.TMP is gone, the
# machine restarted twice, ntfsfix finds the volume clean, and every other
# file and the registry (but the program's settings and the paging-file
# list) are as before.
#   vm_setup_fragmented_paging_end_to_end.sh SOURCE-TREE
tree="$1"
source "$tree/tests/system/vm/vm_end_to_end_lib.sh"

tool init --default >/dev/null
image=$(image_of E)
# The drive packed first, so the allocator of the tools below finds room;
# then the paging file written in 24 MB pieces with a small file put down
# between the first and the rest, which leaves it in pieces.
"$bin/zarnix-cli" defrag "$image" --no-map >/dev/null
head -c $((24 << 20)) /dev/zero >"$work/piece"
head -c $((2 << 20)) /dev/urandom >"$work/filler"
ntfscp -f "$image" "$work/piece" pagefile.sys >/dev/null 2>&1
for k in 1 2 3; do
  ntfscp -f "$image" "$work/filler" "FILLER$k.TMP" >/dev/null 2>&1
  ntfsfallocate -f -o $((k * 24))M -l 24M "$image" /pagefile.sys >/dev/null 2>&1
done
# Room for the setup to work without first shrinking the paging file away
# (that is the run of a drive too full): the fillers and the largest files
# are emptied again until about 105 MB are free, so that the temporary
# paging file finds its 32 MB above the zone.
free_clusters() { ntfsinfo -m "$image" 2>/dev/null | sed -n 's/.*Free Clusters: *\([0-9]*\).*/\1/p'; }
for path in /FILLER1.TMP /FILLER2.TMP /FILLER3.TMP; do
  record=$(ifind -n "$path" "$image")
  ntfstruncate -f "$image" "${record%%-*}" 0 >/dev/null 2>&1 || fail "cannot empty $path"
done
paging_record=$(ifind -n /pagefile.sys "$image")
ils -a "$image" | awk -F'|' '$1 ~ /^[0-9]+$/ && $1 >= 24 { print $11, $1 }' | sort -rn | while read -r size record; do
  [ "$(free_clusters)" -lt 27000 ] || break
  [ "$record" != "${paging_record%%-*}" ] || continue
  ntfstruncate -f "$image" "$record" 0 >/dev/null 2>&1 || fail "cannot empty record $record"
done
tool reg add "$memory_key" /v PagingFiles /t REG_MULTI_SZ /d 'E:\pagefile.sys 96 96' /f >/dev/null
tool boot >"$work/first-boot.txt"
grep -q 'Paging file E:\\pagefile.sys (96 MB): present' "$work/first-boot.txt" ||
  { cat "$work/first-boot.txt"; fail "the machine did not start with the 96 MB paging file"; }
old=$(root_inode "$image" pagefile.sys)
pieces=$(data_runs "$image" "$old" | wc -l)
echo "-- E:\\pagefile.sys before the setup: 96 MB in $pieces runs"
[ "$pieces" -ge 2 ] || fail "the paging file to start from is not in pieces"

snapshot_machine "$image" before

{
  paging_page_script E: 32 64
  echo 'answer OK Shutdown all applications and begin virtual memory setup?'
} >"$work/page.script"
echo "== The window"
run_window_script "$work/page.script"
grep -qx restart "$machine/state/restart-request" 2>/dev/null || fail "the window asked for no restart"
tmp=$(root_inode "$image" PAGEFILE.TMP)
[ -n "$tmp" ] || fail "the preparing pass placed no PAGEFILE.TMP"
data_runs "$image" "$tmp" >"$work/tmp-runs"
sed 's/^/-- E:\\PAGEFILE.TMP run: /' "$work/tmp-runs"
# It takes the highest free space, whatever its pieces: 32 MB, all of it
# above the zone the new paging file is to have.
zone=$(ntfs_zone_start "$image" $((32 * 256)))
[ "$(awk '{ n += $2 } END { print n }' "$work/tmp-runs")" = $((32 * 256)) ] || fail "PAGEFILE.TMP is not 32 MB"
awk -v end=$((zone + 32 * 256)) '$1 < end { exit 1 }' "$work/tmp-runs" || fail "PAGEFILE.TMP reaches into the zone"

echo "== boot --run"
boot_until_settled
grep -q 'Moved E:\\PAGEFILE.TMP to E:\\pagefile.sys' "$work/boot.txt" ||
  fail "the first restart did not make PAGEFILE.TMP the paging file"
[ "$restarts" = 2 ] || fail "the machine restarted $restarts times, not twice"

check_setup_ended "$image" 'E:\pagefile.sys 32 64' ntfsfix

check_paging_file_run "$image" E: 32 ntfs

check_machine_unchanged "$image" E:
echo "PASS"
