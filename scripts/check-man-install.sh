#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that `man PROGRAM`
# shows each program's page there, with its options and exit status: the
# exit-status table once, and no line wider than the terminal.
#   check-man-install.sh BUILD_DIR PROGRAM...
set -euo pipefail
build=$1
shift
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for program in "$@"; do
  test -x "$prefix/bin/$program" || { echo "$program was not installed"; exit 1; }
  page=$(MANPATH="$prefix/share/man" MANWIDTH=80 man -P cat "$program" 2>&1) ||
    { echo "man $program failed: $page"; exit 1; }
  for text in "$program" "--help" "--version" "Exit status"; do
    grep -qF -- "$text" <<<"$page" || { echo "man $program lacks \"$text\""; echo "$page"; exit 1; }
  done
  tables=$(grep -c "Exit status" <<<"$page")
  [ "$tables" -eq 1 ] || { echo "man $program shows the exit status $tables times"; exit 1; }
  wide=$(awk 'length > 80' <<<"$page")
  [ -z "$wide" ] || { echo "man $program has lines wider than the terminal:"; echo "$wide"; exit 1; }
done
echo "man pages of $* installed and readable"
