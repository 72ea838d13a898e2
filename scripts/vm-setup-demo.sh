#!/usr/bin/env bash
# The virtual memory setup run whole on a copy of the default machine:
# its registry lists C:\pagefile.sys 768 1536, and the setup moves the
# paging file to E: (NTFS) at 64 - 128 MB, optimized. The setup starts as a
# person starts it: the window (off-screen, driven by a script) opens
# Tools > Virtual memory, sets E: to a custom size with "Optimize" and C:
# to none, and confirms. After each simulated restart (`zarnix-machine
# boot`) the script prints the stage that runs next, the paging files and
# where E:\pagefile.sys lies (istat), then runs that stage as the
# machine's RunOnce entry would.
#   scripts/vm-setup-demo.sh [MACHINE-FOLDER]   (a scratch folder by default)
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/system/vm/vm_page_script.sh
bin=build/bin
# The window driven by the script is the developer program zarnix-scripted;
# the stages run in the installed program, as the machine's RunOnce entry
# starts them.
[ -x "$bin/zarnix" ] && [ -x "$bin/zarnix-scripted" ] && [ -x "$bin/zarnix-machine" ] ||
  bash scripts/build.sh zarnix zarnix-scripted zarnix-machine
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
  inode=$(fls -u "$image" | awk -F'\t' 'toupper($2) == "PAGEFILE.NEW" { split($1, h, " "); sub(/:$/, "", h[2]); print h[2] }')
  if [ -n "$inode" ]; then
    # The block is gathered over the stages: the preparing pass takes what
    # is free inside the zone, stage 1 the rest.
    istat -r "$image" "$inode" | sed -n '/^Type: \$DATA/,$p' |
      sed -n 's/.*Starting address: \([0-9]*\), length: \([0-9]*\).*/\1 \2/p' |
      awk 'NR == 1 { first = $1 } { n++; total += $2 }
           END { printf "-- E:\\PAGEFILE.NEW (the block for the new paging file): %d clusters in %d runs from cluster %s\n", total, n, first }'

  fi
  return 0
}

echo "== Before the setup"
show_state

echo
echo "== The window: Tools > Virtual memory, E: 64 - 128 MB with Optimize, C: none"
script="$(mktemp)"
{
  paging_page_script E: 64 128 C:
  echo 'answer OK Shutdown all applications and begin virtual memory setup?'
} >"$script"
"$bin/zarnix-scripted" --machine "$machine" --script "$script" 2>/dev/null | grep -E '^message:|^script: (menu|click PageChk)' |
  sed 's/^/   /' || true
rm -f "$script"
echo "-- setting stored by the page: PagingIn $(tool reg query "$settings" /v PagingIn | sed -n 's/.*REG_MULTI_SZ *//p')"
show_state
restarts=0
stage=$(tool reg query "$runonce" /v Zarnix 2>/dev/null | sed -n 's/.*Zarnix.exe" *//p' || true)
while [ -n "$stage" ]; do
  restarts=$((restarts + 1))
  echo
  echo "== Restart $restarts (next stage $stage)"
  tool boot | grep -E 'Paging|rename|Renamed|Moved|Deleted|Kept' | sed 's/^/   /' || true
  show_state
  echo "== Stage $stage"
  status=0
  "$bin/zarnix" --machine "$machine" "$stage" >/dev/null 2>&1 || status=$?
  echo "-- program exit status $status"
  stage=$(tool reg query "$runonce" /v Zarnix 2>/dev/null | sed -n 's/.*Zarnix.exe" *//p' || true)
done
echo
echo "== After the setup ($restarts restarts)"
show_state
echo "-- rename requests left: $(tool reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\FileRenameOperations' 2>/dev/null | grep -c REG_ || true)"
echo "-- setup drive setting (SSD): $(tool reg query "$settings" /v SSD 2>/dev/null | sed -n 's/.*REG_SZ *//p')"
