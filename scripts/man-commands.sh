#!/usr/bin/env bash
# Writes a help2man include file holding the --help of each command of a
# program, so its man page documents the commands as well as the program.
#   man-commands.sh PROGRAM OUTPUT COMMAND...
set -euo pipefail
program=$1
output=$2
shift 2
{
  echo "[COMMANDS]"
  for command in "$@"; do
    echo ".SS $command"
    echo ".nf"
    # Lines starting with a dot or a quote would be read as requests.
    "$program" "$command" --help | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
    echo ".fi"
  done
} > "$output"
