#!/usr/bin/env bash
# The setup's program killed (SIGKILL) during a stage pass on a copy of the
# default machine (XP; the paging file moving from C: to E:, NTFS), then the
# program started normally, off-screen, with the answers a run without a
# person gives, then the machine started again. Afterwards the registry
# files equal those from before the setup but for the program's settings
# and "PagingFiles" (the list asked for, or unchanged), no setup file,
# rename request, RunOnce entry or parked start-up key is left, and every
# file of C: and E: has the content it had.
#   vm_undo_killed_end_to_end.sh SOURCE-TREE
set -euo pipefail
tree="$1"
bin="$tree/build/bin"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
fail() { echo "FAIL: $*" >&2; exit 1; }
settings='HKLM\Software\Halvorn\Zarnix\Settings'
memory='HKLM\System\CurrentControlSet\Control\Session Manager\Memory Management'

# The registry files without the program's settings key and the paging list.
registry_text() {
  # The program's own key appears with its settings; lines may end in CR LF.
  awk '
    { sub(/\r$/, "") }
    /^\[/ { skip = index($0, "\\Halvorn") > 0 }
    skip { next }
    cont { cont = /\\$/; next }
    /^"PagingFiles"=/ { cont = /\\$/; next }
    { print }
  ' "$1"/registry/*.reg
}

# Every file of E: (by sleuthkit) and of C: with its hash; the paging
# files and the setup's own blocks are left out.
file_hashes() {
  local machine="$1" image="$2"
  # The file system's own files ("$MFT", "$Bitmap" ...) change with every
  # move and are judged by ntfsfix instead. The sample content deletes
  # files whose names stay in their folders' indexes: only records in use
  # count (their old clusters are free space, which a move may reuse).
  local allocated=" $(ils -a "$image" | awk -F'|' '$2 == "a" { printf "%s ", $1 }')"
  fls -r -p -F -u "$image" | while IFS=$'\t' read -r head path; do
    case "$path" in '$'* | pagefile.sys | PAGEFILE.NEW | PAGEFILE.TMP | PAGEFILE.NUL) continue ;; esac
    local inode="${head#* }"
    inode="${inode%:}"
    [[ "$allocated" == *" ${inode%%-*} "* ]] || continue
    printf 'E:/%s %s\n' "$path" "$(icat "$image" "$inode" | md5sum | cut -d' ' -f1)"
  done
  # The program's own log grows with every run.
  (cd "$machine/drives/C" && find . -type f ! -name pagefile.sys ! -name Zarnix.log -print0 | sort -z | xargs -0 md5sum)
}

run_case() {
  local stage="$1" wait="$2"
  local machine="$work/$stage/machine"
  tool() { "$bin/zarnix-machine" --machine "$machine" "$@"; }
  mkdir -p "$work/$stage"
  tool init --default >/dev/null
  tool reg add "$memory" /v PagingFiles /t REG_MULTI_SZ /d 'C:\pagefile.sys 768 1536' /f >/dev/null
  tool boot >/dev/null
  local image
  image=$(tool show | awk '$1 == "E:" { print $2 }')
  case "$image" in /*) ;; *) image="$machine/$image" ;; esac
  registry_text "$machine" >"$work/$stage/registry-before"
  file_hashes "$machine" "$image" >"$work/$stage/files-before"

  # What the page and the start of the setup leave; the stages before
  # the one killed run whole, each followed by the machine's start.
  tool reg add "$settings" /v PagingIn /t REG_MULTI_SZ /d 'E:\pagefile.sys 64 128' /f >/dev/null
  tool reg add "$settings" /v PagingOut /t REG_MULTI_SZ /d 'C:\pagefile.sys 768 1536' /f >/dev/null
  tool reg add "$settings" /v SSD /d 'E:\' /f >/dev/null
  local next="^0E"
  while [ "$next" != "$stage" ]; do
    "$bin/zarnix" --machine "$machine" "$next" >/dev/null 2>&1 || fail "$next exited $?"
    next=$(tool reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\RunOnce' /v Zarnix 2>/dev/null |
      sed -n 's/.*Zarnix.exe" *//p' || true)
    [ -n "$next" ] || fail "the setup ended before $stage"
    tool boot >/dev/null
  done

  # The kill comes a moment after the pass's first write to E:, so it
  # lands inside the pass however fast or loaded the machine is.
  local written
  written=$(stat -c %.9Y "$image")
  "$bin/zarnix" --machine "$machine" "$stage" >"$work/$stage/killed.txt" 2>&1 &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null && [ "$(stat -c %.9Y "$image")" = "$written" ]; do sleep 0.01; done
  sleep "$wait"
  kill -0 "$pid" 2>/dev/null || fail "$stage ended ${wait}s after its first write: not killed during its pass"
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  echo "== $stage killed ${wait}s after its first write to E:"

  # A normal start finds the unfinished setup and undoes it; nobody is at
  # the screen, so the restart it offers is declined and it ends.
  timeout 300 "$bin/zarnix-scripted" --machine "$machine" --screenshot "$work/$stage/start.png" >"$work/$stage/start.txt" 2>&1 ||
    true
  sed 's/^/   /' "$work/$stage/start.txt"
  # The start may report problems of its own (a paging file it cannot
  # grow in the free space left); it must still run to its end.
  tool boot >"$work/$stage/boot.txt" 2>&1 || true
  grep -q '^Start-up finished' "$work/$stage/boot.txt" || { cat "$work/$stage/boot.txt"; fail "$stage: the machine did not start"; }
  grep -E 'Paging|renames' "$work/$stage/boot.txt" | sed 's/^/   /' || true

  registry_text "$machine" >"$work/$stage/registry-after"
  diff "$work/$stage/registry-before" "$work/$stage/registry-after" || fail "$stage: the registry differs"
  file_hashes "$machine" "$image" >"$work/$stage/files-after"
  diff "$work/$stage/files-before" "$work/$stage/files-after" || fail "$stage: files differ"
  local paging
  paging=$(tool reg query "$memory" /v PagingFiles | sed -n 's/.*REG_MULTI_SZ *//p')
  case "$paging" in
    'E:\pagefile.sys 64 128' | 'C:\pagefile.sys 768 1536') ;;
    *) fail "$stage: PagingFiles is \"$paging\"" ;;
  esac
  echo "   PagingFiles: $paging"
  for name in PAGEFILE.NEW PAGEFILE.TMP PAGEFILE.NUL; do
    [[ ! "$(ifind -n "/$name" "$image" 2>/dev/null || true)" =~ ^[0-9] ]] || fail "$stage: E:\\$name is left"
  done
  tool reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\FileRenameOperations' 2>/dev/null |
    grep -q REG_ && fail "$stage: a rename request is left"
  local ssd
  ssd=$(tool reg query "$settings" /v SSD 2>/dev/null | sed -n 's/.*REG_SZ *//p')
  [ -z "$ssd" ] || fail "$stage: the setup drive setting is still \"$ssd\""
  ntfsfix -n "$image" >"$work/$stage/ntfsfix.txt" 2>&1 || { cat "$work/$stage/ntfsfix.txt"; fail "$stage: ntfsfix -n"; }
  echo "   $stage: undone"
}

# The preparing pass takes some 30 s on the default E:, the stage-1 pass
# a few seconds: each is killed inside its pass.
run_case "^0E" 0.2
run_case "^1E" 0.2
echo "PASS"
