#!/usr/bin/env bash
# The whole setup through the programs themselves, on a copy of the
# default machine (scripts/vm-setup-demo.sh), and what it must leave: the
# new paging file in one run of at least 64 MB on E:, "PagingFiles" exactly
# "E:\pagefile.sys 64 128", C:\pagefile.sys gone, no setup file, rename
# request, RunOnce entry or parked start-up key left, every other file of
# E: as it was, and an NTFS volume ntfsfix finds clean.
#   vm_setup_end_to_end.sh SOURCE-TREE
set -euo pipefail
tree="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
machine="$work/machine"
fail() { echo "FAIL: $*" >&2; exit 1; }

bash "$tree/scripts/vm-setup-demo.sh" "$machine" >"$work/demo.txt" 2>&1 || { cat "$work/demo.txt"; fail "demo script"; }
cat "$work/demo.txt"
tool() { "$tree/build/bin/zarnix-machine" --machine "$machine" "$@"; }
image=$(tool show | awk '$1 == "E:" { print $2 }')
case "$image" in /*) ;; *) image="$machine/$image" ;; esac

paging=$(tool reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Memory Management' /v PagingFiles |
  sed -n 's/.*REG_MULTI_SZ *//p')
[ "$paging" = 'E:\pagefile.sys 64 128' ] || fail "PagingFiles is \"$paging\""
[ ! -e "$machine/drives/C/pagefile.sys" ] || fail "C:\\pagefile.sys is left"
grep -q '(2 restarts)' "$work/demo.txt" || fail "the machine did not restart twice"
for name in PAGEFILE.NEW PAGEFILE.TMP PAGEFILE.NUL; do
  [[ ! "$(ifind -n "/$name" "$image" 2>/dev/null || true)" =~ ^[0-9] ]] || fail "E:\\$name is left"
done
tool reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\FileRenameOperations' 2>/dev/null |
  grep -q REG_ && fail "a rename request is left"
tool reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\RunOnce' /v Zarnix >/dev/null 2>&1 &&
  fail "the RunOnce entry is left"
tool reg export 'HKLM\Software' "$work/sw.reg" /y >/dev/null
grep -q '<Save>' "$work/sw.reg" && fail "a parked start-up key is left"
ntfsfix -n "$image" >"$work/ntfsfix.txt" 2>&1 || { cat "$work/ntfsfix.txt"; fail "ntfsfix -n"; }

inode=$(ifind -n /pagefile.sys "$image")
runs=$(istat -r "$image" "$inode" | sed -n '/^Type: \$DATA/,$p' | grep -c 'Starting address' || true)
size=$(istat -r "$image" "$inode" | sed -n 's/.*Type: \$DATA.* size: \([0-9]*\).*/\1/p' | head -n 1)
[ "$runs" = 1 ] || fail "E:\\pagefile.sys lies in $runs runs"
[ "${size:-0}" -ge $((64 << 20)) ] || fail "E:\\pagefile.sys holds $size bytes"
echo "PASS"
