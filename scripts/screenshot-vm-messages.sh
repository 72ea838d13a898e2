#!/usr/bin/env bash
# Pictures of the virtual memory setup's message boxes under a virtual X
# display (Xvfb), each box as the program shows it, on fresh default
# machines (Windows XP):
#   vm-message-restore-*   a start that finds a setup left unfinished: the
#                          restart question, the notice, and the question
#                          about the connected network user (answered
#                          Cancel, so nothing restarts);
#   vm-message-lan-stage-* the setup started from the Tools menu on E: with
#                          a network user connected: the question before
#                          the first stage restart (Cancel);
#   vm-message-no-room-*   the repeated preparing pass after the shrink
#                          restart ("^0") on an E: too full for the new
#                          paging file: the insufficient free space report.
#   scripts/screenshot-vm-messages.sh [OUTPUT-FOLDER] [DPI]
source "$(dirname "$0")/screenshot-setup.sh" build/screenshots "$@"
set -euo pipefail
source tests/system/vm/vm_page_script.sh  # screenshot-setup.sh made the tree the working folder
tool=build/bin/zarnix-machine
[ -x "$tool" ] || bash scripts/build.sh
memory_key='HKLM\System\CurrentControlSet\Control\Session Manager\Memory Management'
settings_key='HKLM\Software\Halvorn\Zarnix\Settings'

# Plays a script in the window under Xvfb and keeps each message box's
# picture as "$out/$prefix-NN.png".
play() {  # machine prefix script [command line]
  local shots="$machine/shots-$2"
  mkdir -p "$shots"
  xvfb-run -a -s "-screen 0 1280x900x24 -dpi $dpi" \
    "$bin" --machine "$1" --script "$3" --message-shots "$shots" ${4:+"$4"} >"$shots.out" 2>&1 || true
  grep '^message:' "$shots.out" | sed 's/^/   /'
  for f in "$shots"/message-*.png; do
    [ -e "$f" ] || continue
    cp "$f" "$out/$2-${f##*message-}"
    echo "$out/$2-${f##*message-}"
  done
}

# A setup left behind with the desktop settings still suspended: the start
# undoes it and asks for the restart that brings the settings back.
restore="$machine/restore"
"$tool" --machine "$restore" init --default >/dev/null
"$tool" --machine "$restore" lan add OFFICE-PC maria >/dev/null
"$tool" --machine "$restore" reg add "$settings_key" /v SSD /t REG_SZ /d 'E:\' /f >/dev/null
"$tool" --machine "$restore" reg add "$settings_key" /v Restore /t REG_DWORD /d 1 /f >/dev/null
cat >"$machine/restore.script" <<'SCRIPT'
answer OK The system must be restarted to restore
answer OK The system must be restarted to restore
answer Cancel There are 1 user(s) connected
SCRIPT
play "$restore" vm-message-restore "$machine/restore.script"

# The setup from the Tools menu on E: (NTFS) with a user connected.
lan="$machine/lan"
"$tool" --machine "$lan" init --default >/dev/null
"$tool" --machine "$lan" reg add "$memory_key" /v PagingFiles /t REG_MULTI_SZ /d 'C:\pagefile.sys 768 1536' /f >/dev/null
"$tool" --machine "$lan" boot >/dev/null
"$tool" --machine "$lan" lan add OFFICE-PC maria >/dev/null
{
  paging_page_script E: 64 128
  echo 'answer OK Shutdown all applications and begin virtual memory setup?'
  echo 'answer Cancel There are 1 user(s) connected'
} >"$machine/lan.script"
play "$lan" vm-message-lan-stage "$machine/lan.script"

# E: holding a 96 MB paging file and little else free; the page asks for
# 90 - 180 MB with "Optimize", the machine restarts with the paging file
# shrunk ("^0"), and that stage, started here as the machine's start-up
# would start it, finds too little room.
full="$machine/full"
"$tool" --machine "$full" init --default >/dev/null
image=$("$tool" --machine "$full" show | awk '$1 == "E:" { print $2 }')
case "$image" in /*) ;; *) image="$full/$image" ;; esac
build/bin/zarnix-cli defrag "$image" --no-map >/dev/null
head -c $((96 << 20)) /dev/zero >"$machine/paging"
ntfscp -f "$image" "$machine/paging" pagefile.sys >/dev/null 2>&1
rm -f "$machine/paging"
"$tool" --machine "$full" reg add "$memory_key" /v PagingFiles /t REG_MULTI_SZ /d 'E:\pagefile.sys 96 96' /f >/dev/null
"$tool" --machine "$full" boot >/dev/null
{
  paging_page_script E: 90 180
  echo 'answer OK Shutdown all applications and begin virtual memory setup?'
} >"$machine/full.script"
xvfb-run -a -s "-screen 0 1280x900x24 -dpi $dpi" \
  "$bin" --machine "$full" --script "$machine/full.script" >"$machine/full.out" 2>&1 || true
stage=$("$tool" --machine "$full" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\RunOnce' /v Zarnix |
  sed -n 's/.*Zarnix.exe" *//p')
[ "$stage" = '^0E' ] || { cat "$machine/full.out"; echo "the setup asked for \"$stage\", not ^0E" >&2; exit 1; }
# The restart as the machine takes it, without starting the program: the
# stage is started below with the pictures taken.
"$tool" --machine "$full" boot >/dev/null
: >"$machine/stage.script"
play "$full" vm-message-no-room "$machine/stage.script" "$stage"
