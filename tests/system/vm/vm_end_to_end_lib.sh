# Shared pieces of the virtual memory setup's end-to-end runs: a scratch
# copy of the default machine, the window driven by a script, the machine
# started until nothing asks for a restart, and the checks every run makes
# on what the setup leaves behind. Sourced by the row scripts beside it;
# each sets `tree` (the source tree) first.
set -euo pipefail

bin="$tree/build/bin"
work="$(mktemp -d)"
# VM_E2E_KEEP=1 keeps the scratch machine for a look after a failure.
if [ -z "${VM_E2E_KEEP:-}" ]; then trap 'rm -rf "$work"' EXIT; else echo "scratch: $work"; fi
machine="$work/machine"
export QT_QPA_PLATFORM=offscreen

memory_key='HKLM\System\CurrentControlSet\Control\Session Manager\Memory Management'
renames_key='HKLM\System\CurrentControlSet\Control\Session Manager\FileRenameOperations'
settings_key='HKLM\Software\Halvorn\Zarnix\Settings'

source "$tree/tests/system/vm/vm_page_script.sh"

fail() { echo "FAIL: $*" >&2; exit 1; }
# A row whose stop or kill depends on a pass lasting long enough ends as
# skipped, not passed, when the pass was over first: nothing of the undo
# was tried, and a faster host is no fault of the program.
missed() { echo "SKIPPED: $*" >&2; exit 77; }
tool() { "$bin/zarnix-machine" --machine "$machine" "$@"; }

# The host file of a drive's image.
image_of() {
  local image
  image=$(tool show | awk -v d="$1:" '$1 == d { print $2 }')
  case "$image" in /*) ;; *) image="$machine/$image" ;; esac
  echo "$image"
}

paging_files() { tool reg query "$memory_key" /v PagingFiles | sed -n 's/.*REG_MULTI_SZ *//p'; }

# The inode (NTFS) or directory entry address (FAT) of a root file in
# use, empty when there is none (a deleted name does not count).
root_inode() {
  fls -u "$1" | awk -F'\t' -v name="$(echo "$2" | tr '[:lower:]' '[:upper:]')" '
    toupper($2) == name && $1 ~ /^r\/r / { split($1, h, " "); id = h[2]; sub(/:$/, "", id); print id; exit }'
}

# "start length" of each run of a file's data, in clusters (NTFS) or
# sectors (FAT, as istat lists them).
data_runs() {
  local image="$1" inode="$2"
  if istat -r "$image" "$inode" | grep -q 'Type: \$DATA'; then
    istat -r "$image" "$inode" | sed -n '/^Type: \$DATA/,/^Type:/p' |
      sed -n 's/.*Starting address: \([0-9]*\), length: \([0-9]*\).*/\1 \2/p'
  else
    # FAT: the sector list, folded into runs.
    istat "$image" "$inode" | sed -n '/^Sectors:/,$p' | tr -s ' ' '\n' | grep -E '^[0-9]+$' |
      awk 'NR == 1 { s = $1; n = 1; next } $1 == s + n { n++; next } { print s, n; s = $1; n = 1 } END { if (n) print s, n }' ||
      true
  fi
}

# Every file of a drive image with its hash, and the list of its paths,
# leaving out the named root files (the paging files the setup changes).
# Only entries whose record is in use count: the default drives keep names
# of deleted files whose clusters are free, and free clusters may be
# reused by anything.
snapshot_files() {
  local image="$1" out="$2"
  shift 2
  ils -a "$image" | awk -F'|' '$2 == "a" { print $1 }' | sort -u >"$work/in-use"
  fls -r -p -u "$image" |
    awk -F'\t' -v skip="$*" -v inuse="$work/in-use" '
      BEGIN {
        while ((getline n < inuse) > 0) used[n] = 1
        k = split(toupper(skip), a, " "); for (i = 1; i <= k; i++) leave["/" a[i]] = 1
      }
      {
        split($1, head, " "); id = head[2]; sub(/:$/, "", id); record = id; sub(/-.*/, "", record)
        path = "/" $2
        if (!(record in used) || substr(path, 1, 2) == "/$" || toupper(path) in leave) next
        print head[1] "\t" id "\t" path
      }' | sort -t "$(printf '\t')" -k3 >"$work/entries"
  cut -f1,3 "$work/entries" >"$out.paths"
  : >"$out.hashes"
  while IFS="$(printf '\t')" read -r kind id path; do
    [ "$kind" = "r/r" ] || continue
    echo "$(icat "$image" "$id" | sha256sum | cut -c1-64) $path" >>"$out.hashes"
  done <"$work/entries"
}

# The registry of the machine, without the program's own key (its
# settings; the first run of the program creates it) and the paging-file
# list: what a setup must give back as it found it.
snapshot_registry() {
  local out="$1"
  tool reg export HKLM "$work/hklm.reg" /y >/dev/null
  tool reg export HKCU "$work/hkcu.reg" /y >/dev/null
  cat "$work/hklm.reg" "$work/hkcu.reg" | tr -d '\r' |
    awk '
      /^\[/ { drop = index(toupper($0), "\\SOFTWARE\\HALVORN") > 0 }
      /^"PagingFiles"=/ { value = 1 }
      !drop && !value { print }
      value && !/\\$/ { value = 0 }' >"$out"
}

# The files of the C: host folder (the program's log and the paging file
# change by design).
snapshot_host_c() {
  (cd "$machine/drives/C" && find . -type f ! -name pagefile.sys ! -name 'Zarnix.log' -print0 | sort -z |
    xargs -0 -r sha256sum) >"$1"
}

# Plays a window script: the program started as a person would start it,
# with the dialogs answered by the script. Its output goes to $1.out.
run_window_script() {
  local script="$1" status=0
  timeout 600 "$bin/zarnix-scripted" --machine "$machine" --script "$script" >"$script.out" 2>&1 || status=$?
  cat "$script.out"
  [ "$status" = 0 ] || fail "the window run ended with status $status"
}

# Starts the machine until nothing asks for a restart; prints boot's
# lines and sets `restarts` to the number of starts it took.
boot_until_settled() {
  local status=0
  timeout 900 "$bin/zarnix-machine" --machine "$machine" boot --run >"$work/boot.txt" 2>&1 || status=$?
  grep -E 'Restart|Paging file|renames|Moved|Deleted|RunOnce|exit code|not enough room|Start-up copy' "$work/boot.txt" |
    sed 's/^/   /' || true
  [ "$status" = 0 ] || { cat "$work/boot.txt"; fail "boot --run ended with status $status"; }
  restarts=$(grep -c '^Restart request: restart' "$work/boot.txt" || true)
}

# Nothing of the setup is left: no setup file on the drive, no rename
# request, no RunOnce entry of the program, no parked start-up key or
# folder, and no setup drive recorded.
check_nothing_left() {
  local image="$1"
  for name in PAGEFILE.NEW PAGEFILE.TMP PAGEFILE.NUL; do
    [ -z "$(root_inode "$image" "$name")" ] || fail "$name is left on the drive"
  done
  if tool reg query "$renames_key" 2>/dev/null | grep -q REG_; then fail "a rename request is left"; fi
  for root in HKCU HKLM; do
    if tool reg query "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce" /v Zarnix >/dev/null 2>&1; then
      fail "the RunOnce entry under $root is left"
    fi
  done
  tool reg export HKLM "$work/left.reg" /y >/dev/null
  tool reg export HKCU "$work/left-cu.reg" /y >/dev/null
  if grep -q '<Save>' "$work/left.reg" "$work/left-cu.reg"; then fail "a parked start-up key is left"; fi
  for n in 0 1 2; do
    [ ! -e "$machine/drives/C/Program Files/Zarnix/Startup$n" ] || fail "parked start-up folder Startup$n is left"
  done
  local ssd
  ssd=$(tool reg query "$settings_key" /v SSD 2>/dev/null | sed -n 's/.*REG_SZ *//p' || true)
  [ -z "$ssd" ] || fail "the setup drive is still recorded (SSD=$ssd)"
}

# The setup ended as it should: PagingFiles is exactly $2, nothing of it
# is left on the image $1, and the file system's checker $3 (ntfsfix or
# fsck.fat) finds the volume clean.
check_setup_ended() {
  local image="$1" expected="$2" checker="$3" paging
  paging=$(paging_files)
  [ "$paging" = "$expected" ] || fail "PagingFiles is \"$paging\""
  check_nothing_left "$image"
  case "$checker" in
    ntfsfix) ntfsfix -n "$image" >"$work/ntfsfix.txt" 2>&1 || { cat "$work/ntfsfix.txt"; fail "ntfsfix -n"; } ;;
    fsck.fat) fsck.fat -n "$image" >"$work/fsck.txt" 2>&1 || { cat "$work/fsck.txt"; fail "fsck.fat -n"; } ;;
    *) fail "no checker named $checker" ;;
  esac
}

# The new paging file DRIVE:\pagefile.sys ($2) of the image $1 lies in
# one run of at least $3 MB (4 KiB clusters) at the start the rules give:
# past the MFT zone on NTFS, past the folders on FAT ($4: ntfs or fat).
check_paging_file_run() {
  local image="$1" drive="$2" mb="$3" fs="$4" inode first length zone
  inode=$(root_inode "$image" pagefile.sys)
  [ -n "$inode" ] || fail "$drive\\pagefile.sys is missing"
  if [ "$fs" = fat ]; then
    fat_geometry "$image"
    fat_cluster_runs "$image" "$inode" >"$work/runs"
  else
    data_runs "$image" "$inode" >"$work/runs"
  fi
  sed "s/^/-- $drive\\\\pagefile.sys run (clusters): /" "$work/runs"
  [ "$(wc -l <"$work/runs")" = 1 ] || fail "$drive\\pagefile.sys lies in $(wc -l <"$work/runs") runs"
  read -r first length <"$work/runs"
  [ "$length" -ge $((mb * 256)) ] || fail "$drive\\pagefile.sys holds $length clusters"
  if [ "$fs" = fat ]; then zone=$(fat_nt_zone_start "$image" $((mb * 256))); else zone=$(ntfs_zone_start "$image" $((mb * 256))); fi
  echo "-- zone start by the rules: $zone"
  [ "$first" = "$zone" ] || fail "$drive\\pagefile.sys starts at $first, not at the zone start $zone"
}

# What a run must leave as it found it: the drive's files (the paging file
# aside), the registry (the program's key and the paging list aside) and
# the files of C:, taken as "$work/$2*".
snapshot_machine() {
  local image="$1" tag="$2"
  snapshot_files "$image" "$work/$tag" pagefile.sys
  snapshot_registry "$work/$tag.reg"
  snapshot_host_c "$work/$tag.c"
}

# The snapshot after the run equals the one from before it.
check_machine_unchanged() {
  local image="$1" drive="$2"
  snapshot_machine "$image" after
  check_same "the files of $drive" "$work/before.paths" "$work/after.paths"
  check_same "a file's content on $drive" "$work/before.hashes" "$work/after.hashes"
  check_same "the registry" "$work/before.reg" "$work/after.reg"
  check_same "a file of C:" "$work/before.c" "$work/after.c"
}

# Two snapshots taken with the same helper must be equal.
check_same() {
  local what="$1" before="$2" after="$3"
  if ! diff -u "$before" "$after" >"$work/diff.txt"; then
    head -n 40 "$work/diff.txt"
    fail "$what changed"
  fi
}

# Where the rules put the new paging file on an NTFS drive: just past the
# MFT zone (which follows the MFT's growing end and is as long as the
# volume reports), slid past any metafile run it would overlap.
ntfs_zone_start() {
  local image="$1" clusters="$2" last zone_end mft_lcn start
  last=$(data_runs "$image" 0 | tail -n 1)
  zone_end=$(ntfsinfo -m "$image" 2>/dev/null | sed -n 's/.*MFT Zone End: *\([0-9]*\).*/\1/p')
  mft_lcn=$(ntfsinfo -m "$image" 2>/dev/null | sed -n 's/.*LCN of Data Attribute for FILE_MFT: *\([0-9]*\).*/\1/p')
  start=$(( ${last% *} + ${last#* } + zone_end - mft_lcn ))
  for inode in $(seq 0 11); do
    istat -r "$image" "$inode" 2>/dev/null | sed -n 's/.*Starting address: \([0-9]*\), length: \([0-9]*\).*/\1 \2/p'
  done | sort -n | {
    while read -r s l; do
      if [ "$s" -lt $((start + clusters)) ] && [ $((s + l)) -gt "$start" ]; then start=$((s + l)); fi
    done
    echo "$start"
  }
}

# FAT: the cluster of a sector of the data area, and the runs of a file in
# clusters.
fat_geometry() {
  local info
  info=$(fsstat "$1")
  fat_area=$(sed -n 's/.*Cluster Area: \([0-9]*\) - .*/\1/p' <<<"$info")
  fat_spc=$(( $(sed -n 's/^Cluster Size: \([0-9]*\).*/\1/p' <<<"$info") / $(sed -n 's/^Sector Size: \([0-9]*\).*/\1/p' <<<"$info") ))
}
fat_cluster_runs() {
  data_runs "$1" "$2" | while read -r s n; do echo $(( (s - fat_area) / fat_spc + 2 )) $(( n / fat_spc )); done
}

# Where the rules put the new paging file on a FAT drive under the NT
# family: from cluster 2, slid past the runs of the root folder and of
# every folder (there folders stay where they are), each one it would
# overlap.
fat_nt_zone_start() {
  local image="$1" clusters="$2" start=2
  fat_geometry "$image"
  {
    fat_cluster_runs "$image" 2
    fls -r -D -p -u "$image" | sed 's/^[^ ]* \([0-9]*\):.*/\1/' | while read -r folder; do
      fat_cluster_runs "$image" "$folder"
    done
  } | sort -n | {
    while read -r s l; do
      if [ "$s" -lt $((start + clusters)) ] && [ $((s + l)) -gt "$start" ]; then start=$((s + l)); fi
    done
    echo "$start"
  }
}

# Runs a program in the background and kills it (SIGKILL) $1 seconds after
# its first write to the image $2, so the kill lands inside its work however
# fast or loaded the host is; fails when the program had already ended.
# Its output goes to "$work/killed.txt".
kill_after_first_write() {
  local delay="$1" image="$2" written pid
  shift 2
  written=$(stat -c %.9Y "$image")
  "$@" >"$work/killed.txt" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null && [ "$(stat -c %.9Y "$image")" = "$written" ]; do sleep 0.01; done
  sleep "$delay"
  kill -0 "$pid" 2>/dev/null || { cat "$work/killed.txt"; missed "the program ended before it was killed"; }
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
}

# The stage command the setup left for the next start ("^1E"), empty when
# none; read before the start, which consumes it.
next_stage() {
  tool reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\RunOnce' /v Zarnix 2>/dev/null |
    sed -n 's/.*Zarnix.exe" *//p' || true
}

# The program started as a person starts it after an unfinished setup:
# the restart it offers to put the system back is accepted, so are the
# network users' disconnection, and then the machine starts once. Boot's
# status is not judged (a start may report a paging file it cannot grow in
# the free space left); it must run to its end.
restore_and_start() {
  cat >"$work/restore.script" <<'SCRIPT'
answer OK The system must be restarted to restore system settings.  Do you want
answer OK There are
SCRIPT
  rm -f "$machine/state/restart-request"
  run_window_script "$work/restore.script" | sed 's/^/   /'
  tool boot >"$work/boot.txt" 2>&1 || true
  grep -q '^Start-up finished' "$work/boot.txt" || { cat "$work/boot.txt"; fail "the machine did not start"; }
  grep -E 'Paging file|renames|Moved|Deleted' "$work/boot.txt" | sed 's/^/   /' || true
}
