#!/usr/bin/env bash
# One row of the table of unfinished setups, run through the programs
# themselves: the setup is begun from the Virtual memory page, then left at
# one stage in one way, then the program is started as a person starts it
# (the restart it offers to put things back is accepted) and the machine
# starts once. Afterwards the registry is as before the setup but for the
# program's settings and "PagingFiles" (the list asked for, or unchanged),
# every start-up item is back, no setup file, rename request, RunOnce entry
# or parked start-up key is left, every file keeps its content, and the
# file system checker finds the drive clean.
#   vm_undo_rows_end_to_end.sh SOURCE-TREE MACHINE STAGE WAY
# MACHINE: xp (the default machine; the paging file moves from C: to E:,
#          NTFS) or 98se (the swap file moves from C:\WINDOWS to D:, FAT32,
#          while Windows holds a file open at the start of D:)
# STAGE:   start (the page's own question), prep (the preparing pass from
#          the page), or the restart stage 1, 3 or 4
# WAY:     declined (the question the stage asks answered the way that
#          ends it), stopped (the pass's stop button), killed (SIGKILL
#          inside the pass)
tree="$1"
edition="$2"
stage="$3"
way="$4"
source "$tree/tests/system/vm/vm_end_to_end_lib.sh"
export MTOOLS_SKIP_CHECK=1

# Windows 9x keeps its swap file's settings in system.ini, not in the
# registry: the lines of [386Enh] that name it, and the rest of the file.
system_ini="$machine/drives/C/WINDOWS/SYSTEM.INI"
swap_setting() {
  tr -d '\r' <"$system_ini" | grep -iE '^(Paging|PagingFile|PagingDrive|MinPagingFileSize|MaxPagingFileSize)=' || true
}
# The swap file in force and system.ini change when the list asked for
# is installed; both are judged on their own.
if [ "$edition" = 98se ]; then
  snapshot_host_c() {
    # WININIT.BAK is what Windows keeps of any WININIT.INI it carried out.
    (cd "$machine/drives/C" && find . -type f ! -name pagefile.sys ! -name 'Zarnix.log' ! -iname WIN386.SWP \
      ! -iname SYSTEM.INI ! -iname WININIT.BAK -print0 | sort -z | xargs -0 -r sha256sum) >"$1"
    tr -d '\r' <"$system_ini" |
      grep -viE '^(Paging|PagingFile|PagingDrive|MinPagingFileSize|MaxPagingFileSize)=' >"$1.ini" || true
    cat "$1.ini" >>"$1"
  }
fi

if [ "$edition" = xp ]; then
  letter=E
  # The preparing pass on E: is over in a second or two: the stop comes
  # as soon as its button shows.
  prep_pause=0
  asked='E:\pagefile.sys 64 128'
  tool init --default >/dev/null
  tool reg add "$memory_key" /v PagingFiles /t REG_MULTI_SZ /d 'C:\pagefile.sys 768 1536' /f >/dev/null
  tool boot >/dev/null
  image=$(image_of E)
  before_paging=$(paging_files)
  paging_page_script E: 64 128 C: >"$work/page.script"
elif [ "$edition" = 98se ]; then
  letter=D
  # The preparing pass on D: is over in a moment.
  prep_pause=0
  asked=$'Paging=on\nPagingDrive=D:\nPagingFile=D:\\pagefile.sys\nMinPagingFileSize=65536\nMaxPagingFileSize=131072'
  tool init --edition 98SE --default >/dev/null
  tool boot >/dev/null || true
  image=$(image_of D)
  # The user's own start-up batch, which the setup borrows and must give
  # back byte for byte (C: is a host folder: the snapshot compares it).
  printf '@ECHO OFF\r\nPATH C:\\WINDOWS;C:\\WINDOWS\\COMMAND\r\nSET BLASTER=A220 I5 D1\r\n' >"$machine/drives/C/AUTOEXEC.BAT"
  # A file Windows holds open at the start of D:, where the zone belongs:
  # the setup copies it away at a start (stage 3).
  echo 'D:\MYDOCU~1\NOTESO~1.TXT' >"$machine/state/held-open-files.txt"
  mattrib -i "$image" +h +s "::/My Documents/notes on market.txt"
  before_paging=$(swap_setting)
  paging_page_script D: 64 128 >"$work/page.script"
else
  fail "no machine \"$edition\""
fi
snapshot_machine "$image" before

# The answer to the page's own question; a start declined there ends here.
if [ "$stage" = start ]; then
  echo "answer Cancel Shutdown all applications and begin virtual memory setup?" >>"$work/page.script"
else
  echo "answer OK Shutdown all applications and begin virtual memory setup?" >>"$work/page.script"
fi

# A network user connected at the restart that ends the stage: the
# question whether to disconnect is declined.
declining() {
  tool lan add OFFICE2 anna >/dev/null
  echo "answer Cancel There are"
}

# The stop button of the pass, pressed as soon as it shows or a moment
# into the pass's work.
stopping() {
  echo 'wait Image1(10)'
  [ "$1" = 0 ] || echo "pause $1"
  echo 'click Image1(10)'
}

# The window driven by a script, with the command line after it; how the
# run ended is shown, not judged (a setup ended early may end the program
# with a failure status).
play() {
  local script="$1" status=0
  shift
  timeout 600 "$bin/zarnix-scripted" --machine "$machine" --script "$script" "$@" >"$script.out" 2>&1 || status=$?
  sed 's/^/   /' "$script.out"
  echo "   (exit status $status)"
  [ "$status" != 124 ] || fail "the window run did not end"
}

# The stop came while the pass still ran, and it ended the setup there:
# nothing is left for a next stage or for the next start to undo.
stopped_in() {
  grep -q '^script: click Image1(10)' "$1" || missed "the pass ended before the stop"
  [ -z "$(next_stage)" ] || fail "the stopped setup still goes on with $(next_stage)"
  local ssd
  ssd=$(tool reg query "$settings_key" /v SSD 2>/dev/null | sed -n 's/.*REG_SZ *//p' || true)
  [ -z "$ssd" ] || fail "the stopped setup is still recorded as under way (SSD=$ssd)"
}

# XP's last stage is an ordinary defragment of a drive the first stage
# already defragmented: with nothing to move it ends before the script
# can press stop. For the row that stops it, the user leaves a file in
# pieces on E: between the restarts (written in 2 MB steps with small
# files put down between them, which are emptied again), and the files
# the setup must keep are those as they are then.
give_last_stage_work() {
  # The first stage changed no file: the snapshot taken before the setup
  # still holds until the user's files come.
  snapshot_files "$image" "$work/mid" pagefile.sys
  check_same "the files of E: after the first stage" "$work/before.paths" "$work/mid.paths"
  check_same "a file's content on E: after the first stage" "$work/before.hashes" "$work/mid.hashes"
  head -c $((2 << 20)) /dev/urandom >"$work/userdata"
  head -c $((64 << 10)) /dev/urandom >"$work/userfill"
  ntfscp -f "$image" "$work/userdata" USERDATA.BIN >/dev/null 2>&1 || fail "cannot write E:\USERDATA.BIN"
  local k record
  for k in 1 2 3 4 5 6 7 8; do
    ntfscp -f "$image" "$work/userfill" "USERFIL$k.TMP" >/dev/null 2>&1 || fail "cannot write E:\USERFIL$k.TMP"
    ntfsfallocate -f -o "$((k * 2))M" -l 2M "$image" /USERDATA.BIN >/dev/null 2>&1 || fail "cannot grow E:\USERDATA.BIN"
  done
  for k in 1 2 3 4 5 6 7 8; do
    record=$(ifind -n "/USERFIL$k.TMP" "$image")
    ntfstruncate -f "$image" "${record%%-*}" 0 >/dev/null 2>&1 || fail "cannot empty E:\USERFIL$k.TMP"
  done
  local pieces
  pieces=$(data_runs "$image" "$(root_inode "$image" USERDATA.BIN)" | wc -l)
  echo "   E:\USERDATA.BIN put down in $pieces runs"
  [ "$pieces" -ge 2 ] || fail "E:\USERDATA.BIN is not in pieces"
  # Taken again with the user's files.
  snapshot_files "$image" "$work/before" pagefile.sys
}

# Runs the stage the setup is at: "whole" with no one at the screen,
# or left in the row's way.
run_stage() {
  local command="$1" how="$2"
  echo "== $command ($how) at ${SECONDS}s"
  case "$how" in
    whole) "$bin/zarnix" --machine "$machine" "$command" >/dev/null 2>&1 || fail "$command exited $?" ;;
    declined) declining >"$work/stage.script"; play "$work/stage.script" "$command" ;;
    stopped)
      stopping 0 >"$work/stage.script"
      play "$work/stage.script" "$command"
      stopped_in "$work/stage.script.out" ;;
    killed) kill_after_first_write 0 "$image" "$bin/zarnix" --machine "$machine" "$command" ;;
  esac
}

echo "== The page ($stage $way)"
case "$stage:$way" in
  start:declined | prep:whole)
    play "$work/page.script" ;;
  prep:declined)
    declining >>"$work/page.script"
    play "$work/page.script" ;;
  prep:stopped)
    stopping "$prep_pause" >>"$work/page.script"
    play "$work/page.script"
    stopped_in "$work/page.script.out"
    grep -q 'This operation was canceled' "$work/page.script.out" || fail "the user was not told the setup ended" ;;
  prep:killed)
    kill_after_first_write 0.2 "$image" "$bin/zarnix-scripted" --machine "$machine" --script "$work/page.script" ;;
  *)
    play "$work/page.script"
    next=$(next_stage)
    [ "$next" = "^1$letter" ] || fail "the page left the stage \"$next\", not ^1$letter"
    tool boot >/dev/null || true
    while [ "$next" != "^$stage$letter" ]; do
      [ -n "$next" ] || fail "the setup ended before stage $stage"
      run_stage "$next" whole
      next=$(next_stage)
      tool boot >/dev/null || true
    done
    [ "$edition:$stage:$way" != xp:4:stopped ] || give_last_stage_work
    run_stage "$next" "$way" ;;
esac

# A killed run leaves the setup recorded as under way, for the next start
# to undo; anything else here would mean the kill came too late. (The last
# stage starts with the paging file installed and nothing left to undo.)
if [ "$way" = killed ] && [ "$stage" != 4 ]; then
  ssd=$(tool reg query "$settings_key" /v SSD 2>/dev/null | sed -n 's/.*REG_SZ *//p' || true)
  [ "$ssd" = "$letter:\\" ] || { cat "$work/killed.txt"; fail "no setup was under way when the program was killed (SSD=$ssd)"; }
  echo "   killed with the setup of $ssd under way"
fi

echo "== The program started again at ${SECONDS}s"
restore_and_start
if [ "$edition" = 98se ] && [ -e "$machine/drives/C/ZARNIX.___" ]; then
  # Windows 9x let go of the setup's temporary folder only at the start just
  # made; the program's next start removes it.
  echo "== The program started once more at ${SECONDS}s"
  run_window_script "$work/restore.script" | sed 's/^/   /'
fi

if [ "$edition" = xp ]; then paging=$(paging_files); else paging=$(swap_setting); fi
echo "   Paging files: $paging" | sed '2,$s/^/                 /' 
[ "$paging" = "$asked" ] || [ "$paging" = "$before_paging" ] || fail "PagingFiles is \"$paging\""
check_nothing_left "$image"
for name in ZARN_REN.TMP ZARN.TMP; do
  [ -z "$(root_inode "$image" "$name")" ] || fail "$name is left on the drive"
done
for name in AUTOEXEC.ADD AUTOEXEC.___ ZARN_DEL.TMP ZARNIX.___ WINDOWS/WININIT.INI; do
  [ ! -e "$machine/drives/C/$name" ] || fail "C:\\$name is left"
done
if [ "$edition" = xp ]; then
  ntfsfix -n "$image" >"$work/check.txt" 2>&1 || { cat "$work/check.txt"; fail "ntfsfix -n"; }
elif ! fsck.fat -n "$image" >"$work/check.txt" 2>&1; then
  cat "$work/check.txt"
  # A program killed while it moves clusters on FAT may leave clusters it
  # had claimed marked in use with no file naming them (its writes are
  # ordered so that a crash leaves that and nothing worse); anything else,
  # or any such leftover after a run that was not killed, is a fault.
  [ "$way" = killed ] || fail "fsck.fat -n"
  if grep -vE '^fsck\.fat |^Reclaimed [0-9]+ unused clusters? |^Free cluster summary wrong|Auto-correcting|^Leaving filesystem unchanged|^$| files, [0-9]+/[0-9]+ clusters$' \
    "$work/check.txt" | grep -q .; then
    fail "fsck.fat -n"
  fi
  echo "   (lost clusters of the killed run, as after a crash)"
fi
check_machine_unchanged "$image" "$letter:"
echo "PASS (${SECONDS}s)"
