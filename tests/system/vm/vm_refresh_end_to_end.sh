#!/usr/bin/env bash
# The setup moving the paging file to D: (FAT32) on Windows XP when a
# folder of D: is still in pieces at the first stage. The folder's pieces
# lie on either side of a subfolder and every free run of D: is shorter
# than the folder, so the preparing pass can neither move it whole nor join
# it in place: it waits in pieces, with the new paging file's block placed,
# for the first stage. That stage settles the block in the file system's
# view before its folder step ("Refreshing"). Afterwards the folder is in
# one piece, "PagingFiles" names the new file, fsck.fat finds the volume
# clean, every other file and the registry are as before, and nothing of
# the setup is left.
#   vm_refresh_end_to_end.sh SOURCE-TREE
tree="$1"
source "$tree/tests/system/vm/vm_end_to_end_lib.sh"
export MTOOLS_SKIP_CHECK=1

# "start length" of each run of a FAT folder, in clusters.
folder_runs() {
  local image="$1" path="$2" inode
  inode=$(fls -r -D -p "$image" | awk -F'\t' -v p="$path" '$2 == p { split($1, h, " "); sub(/:$/, "", h[2]); print h[2] }')
  [ -n "$inode" ] || fail "no folder $path"
  fat_geometry "$image"
  fat_cluster_runs "$image" "$inode"
}

# The longest run of free clusters, read from the first FAT.
longest_free_run() {
  python3 - "$1" <<'PY'
import struct, sys
with open(sys.argv[1], 'rb') as f:
    boot = f.read(512)
    bps, spc, reserved, fats = struct.unpack_from('<HBHB', boot, 11)
    fat_sectors, = struct.unpack_from('<I', boot, 36)
    total, = struct.unpack_from('<I', boot, 32)
    f.seek(reserved * bps)
    fat = f.read(fat_sectors * bps)
clusters = (total - reserved - fats * fat_sectors) // spc + 2
longest = run = 0
for c in range(2, clusters):
    run = run + 1 if struct.unpack_from('<I', fat, c * 4)[0] & 0x0FFFFFFF == 0 else 0
    longest = max(longest, run)
print(longest)
PY
}

tool init --default >/dev/null
tool reg add "$memory_key" /v PagingFiles /t REG_MULTI_SZ /d 'C:\pagefile.sys 768 1536' /f >/dev/null
image=$(image_of D)

# D:\Archive: one cluster, then its subfolder Keep, then the rest of it
# (long names fill it to 65 clusters).
mmd -i "$image" ::Logbook ::Archive ::Archive/Keep
mkdir -p "$work/names" "$work/logs"
long=$(printf 'entry-%0240d' 0)
for i in $(seq -w 1 410); do : >"$work/names/$long-$i.txt"; done
mcopy -i "$image" "$work"/names/* ::Archive/
# The free space of D: in runs of 63 clusters, about 47 MB in all (the
# page wants the new file's size, the smallest paging file and 8 MB
# free): logs of one cluster and scratch files of 63, everything else
# taken by one large file, then the scratch files deleted.
logs=()
for i in $(seq -w 1 190); do
  head -c 300 /dev/urandom >"$work/logs/B$i.LOG"
  head -c $((63 * 4096)) /dev/urandom >"$work/logs/H$i.TMP"
  logs+=("$work/logs/B$i.LOG" "$work/logs/H$i.TMP")
done
mcopy -i "$image" "${logs[@]}" ::Logbook/
free=$(mdir -i "$image" ::/ | grep 'bytes free' | tr -dc '0-9')
[ "$free" -gt 65536 ] && [ "$free" -lt 400000000 ] || fail "D: reports $free bytes free"
head -c $((free - 8 * 4096)) /dev/zero >"$work/FILL.BIN"
mcopy -i "$image" "$work/FILL.BIN" ::Logbook/
rm -rf "$work/FILL.BIN" "$work/names" "$work/logs"
mdel -i "$image" '::Logbook/H*.TMP'
fsck.fat -n "$image" >/dev/null || fail "the fixture is not a clean volume"

folder_runs "$image" Archive >"$work/archive-runs"
[ "$(wc -l <"$work/archive-runs")" = 2 ] || fail "the fixture's Archive lies in $(wc -l <"$work/archive-runs") runs"
archive_clusters=$(awk '{ n += $2 } END { print n }' "$work/archive-runs")
longest=$(longest_free_run "$image")
echo "-- D:\\Archive: $archive_clusters clusters in 2 runs; longest free run: $longest clusters"
[ "$longest" -lt "$archive_clusters" ] || fail "a free run of $longest clusters could take Archive whole"

tool boot >/dev/null
snapshot_machine "$image" before

{
  paging_page_script D: 2 4 C:
  echo 'answer OK Virtual memory setup will shutdown all applications'
} >"$work/page.script"
echo "== The window"
run_window_script "$work/page.script"
grep -qx restart "$machine/state/restart-request" 2>/dev/null || fail "the window asked for no restart"
tool reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\RunOnce' /v Zarnix | grep -q '\^1D' ||
  fail "the next start is not the first stage"

# What the first stage starts from: the folder still in pieces, the block
# of the new paging file placed.
folder_runs "$image" Archive >"$work/archive-runs"
echo "-- D:\\Archive before the first stage: $(wc -l <"$work/archive-runs") runs"
[ "$(wc -l <"$work/archive-runs")" -ge 2 ] || fail "the preparing pass already joined Archive"
block=$(root_inode "$image" PAGEFILE.NEW)
[ -n "$block" ] || fail "no PAGEFILE.NEW before the first stage"
[ -n "$(data_runs "$image" "$block")" ] || fail "PAGEFILE.NEW holds no clusters before the first stage"

echo "== boot --run"
boot_until_settled
check_setup_ended "$image" 'D:\pagefile.sys 2 4' fsck.fat
folder_runs "$image" Archive >"$work/archive-runs"
echo "-- D:\\Archive after the setup: $(wc -l <"$work/archive-runs") run(s)"
[ "$(wc -l <"$work/archive-runs")" = 1 ] || fail "Archive is left in $(wc -l <"$work/archive-runs") runs"
[ -n "$(root_inode "$image" pagefile.sys)" ] || fail "D:\\pagefile.sys is missing"
check_machine_unchanged "$image" D:
echo "PASS"
