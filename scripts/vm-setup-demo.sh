#!/usr/bin/env bash
# The virtual memory setup run whole on a copy of the default machine:
# its registry lists C:\pagefile.sys 768 1536, and the setup moves the
# paging file to E: (NTFS) at 64 - 128 MB, optimized. The choice the
# Virtual memory page would store is written into the program's settings,
# and the setup starts at its preparing pass ("^0E"). After each simulated
# restart (`zarnix-machine boot`) the script prints the stage that runs
# next, the paging files and where E:\pagefile.sys lies (istat).
#   scripts/vm-setup-demo.sh [MACHINE-FOLDER]   (a scratch folder by default)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin
[ -x "$bin/zarnix" ] && [ -x "$bin/zarnix-machine" ] || bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
if [ -n "${1:-}" ]; then
  machine="$1"
else
  scratch="$(mktemp -d)"
  trap 'rm -rf "$scratch"' EXIT
  machine="$scratch/machine"
fi
tool() { "$bin/zarnix-machine" --machine "$machine" "$@"; }
settings='HKLM\Software\Halvorn\Zarnix\Settings'
memory='HKLM\System\CurrentControlSet\Control\Session Manager\Memory Management'
runonce='HKCU\Software\Microsoft\Windows\CurrentVersion\RunOnce'

tool init --default >/dev/null
tool reg add "$memory" /v PagingFiles /t REG_MULTI_SZ /d 'C:\pagefile.sys 768 1536' /f >/dev/null
tool boot >/dev/null || true
image=$(tool show | awk '$1 == "E:" { print $2 }')
case "$image" in /*) ;; *) image="$machine/$image" ;; esac

show_state() {
  echo "-- paging files: $(tool reg query "$memory" /v PagingFiles | sed -n 's/.*REG_MULTI_SZ *//p')"
  local inode
  inode=$(ifind -n /pagefile.sys "$image" 2>/dev/null || true)
  if [[ "$inode" =~ ^[0-9]+(-[0-9]+-[0-9]+)?$ ]]; then
    echo "-- E:\\pagefile.sys (istat, inode $inode):"
    istat -r "$image" "$inode" | sed -n '/^Type: \$DATA/,$p' | sed 's/^/   /' | head -n 12 || true
  else
    echo "-- E:\\pagefile.sys: none"
  fi
  [[ "$(ifind -n /PAGEFILE.NEW "$image" 2>/dev/null || true)" =~ ^[0-9] ]] && echo "-- E:\\PAGEFILE.NEW present"
  return 0
}

# What the page stores when it sets E: to 64 - 128 MB with "Optimize"
# and C: to no paging file.
tool reg add "$settings" /v PagingIn /t REG_MULTI_SZ /d 'E:\pagefile.sys 64 128' /f >/dev/null
tool reg add "$settings" /v PagingOut /t REG_MULTI_SZ /d 'C:\pagefile.sys 768 1536' /f >/dev/null
tool reg add "$settings" /v SSD /d 'E:\' /f >/dev/null
echo "== Before the setup"
show_state

stage="^0E"
restarts=0
while [ -n "$stage" ]; do
  echo
  echo "== Stage $stage"
  status=0
  "$bin/zarnix" --machine "$machine" "$stage" >/dev/null 2>&1 || status=$?
  echo "-- program exit status $status"
  stage=$(tool reg query "$runonce" /v Zarnix 2>/dev/null | sed -n 's/.*Zarnix.exe" *//p' || true)
  if [ -n "$stage" ]; then
    restarts=$((restarts + 1))
    echo "== Restart $restarts (next stage $stage)"
    tool boot | grep -E 'Paging|rename|Renamed|Deleted|Kept' | sed 's/^/   /' || true
    show_state
  fi
done
echo
echo "== After the setup ($restarts restarts)"
show_state
echo "-- rename requests left: $(tool reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\FileRenameOperations' 2>/dev/null | grep -c REG_ || true)"
echo "-- setup drive setting (SSD): $(tool reg query "$settings" /v SSD 2>/dev/null | sed -n 's/.*REG_SZ *//p')"
