#!/usr/bin/env bash
# The setup moving the paging file to D: (FAT32) on Windows XP while D:
# has exclusions (D:\Backup and "mp3"), some of them lying where the new
# paging file belongs. The window warns that excluded files may be moved
# during the setup, and so they are: the zone is slid past the folders
# only (on FAT under XP folders stay where they are), the excluded files in
# it are moved out like any other, and D:\pagefile.sys lies whole at the
# zone start. Before, excluded files counted as fixed, stayed put and
# pushed the zone far into the drive. fsck.fat finds the volume clean;
# every file keeps its content and the registry (but the program's
# settings and the paging-file list) is as before.
#   vm_setup_fat_exclusions_end_to_end.sh SOURCE-TREE
tree="$1"
source "$tree/tests/system/vm/vm_end_to_end_lib.sh"

tool init --default >/dev/null
tool reg add "$memory_key" /v PagingFiles /t REG_MULTI_SZ /d 'C:\pagefile.sys 768 1536' /f >/dev/null
tool reg add "$settings_key\\Excluded" /v 0 /t REG_SZ /d 'D:\Backup' /f >/dev/null
tool reg add "$settings_key\\Excluded" /v 1 /t REG_SZ /d '.mp3' /f >/dev/null
tool boot >/dev/null
image=$(image_of D)
clusters=$((20 * 256))

# The zone by the rules, and the excluded files that lie in it.
fat_geometry "$image"
zone=$(fat_nt_zone_start "$image" "$clusters")
in_zone() {
  fls -r -p -u "$image" | awk -F'\t' 'tolower($2) ~ /\.mp3$/ || tolower($2) ~ /^backup\// { split($1, h, " "); sub(/:$/, "", h[2]); print h[2] }' |
    while read -r id; do
      fat_cluster_runs "$image" "$id" | awk -v id="$id" -v a="$zone" -v b=$((zone + clusters)) '$1 < b && $1 + $2 > a { print id; exit }'
    done
}
in_zone >"$work/excluded-in-zone"
echo "-- zone start by the rules: $zone; excluded files in it: $(wc -l <"$work/excluded-in-zone")"
[ -s "$work/excluded-in-zone" ] || fail "the fixture has no excluded file in the zone"

snapshot_machine "$image" before

{
  paging_page_script D: 20 40 C:
  echo 'answer OK Virtual memory setup will shutdown all applications'
  echo 'answer OK You have excluded files on this drive.'
} >"$work/page.script"
echo "== The window"
run_window_script "$work/page.script"
grep -qF 'These may be moved during virtual memory setup. -> OK' "$work/page.script.out" ||
  fail "the window did not warn that excluded files may be moved"

echo "== boot --run"
boot_until_settled
[ "$restarts" = 2 ] || fail "the machine restarted $restarts times, not twice"
check_setup_ended "$image" 'D:\pagefile.sys 20 40' fsck.fat

inode=$(root_inode "$image" pagefile.sys)
[ -n "$inode" ] || fail "D:\\pagefile.sys is missing"
fat_cluster_runs "$image" "$inode" >"$work/runs"
sed 's/^/-- D:\\pagefile.sys run (clusters): /' "$work/runs"
[ "$(wc -l <"$work/runs")" = 1 ] || fail "D:\\pagefile.sys lies in $(wc -l <"$work/runs") runs"
read -r first length <"$work/runs"
[ "$length" -ge "$clusters" ] || fail "D:\\pagefile.sys holds $length clusters"
[ "$first" = "$zone" ] || fail "D:\\pagefile.sys starts at $first, not at the zone start $zone"
[ -z "$(in_zone)" ] || fail "excluded files still lie in the zone: $(in_zone | tr '\n' ' ')"

check_machine_unchanged "$image" D:
echo "PASS"
