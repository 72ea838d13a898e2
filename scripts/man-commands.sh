#!/usr/bin/env bash
# Writes a help2man include file holding the --help of each command of a
# program, so its man page documents the commands as well as the program.
#   man-commands.sh PROGRAM OUTPUT COMMAND...
# The commands' text is shown as it is (no filling), so it is wrapped here
# to fit a terminal, each continuation under the column it continues; the
# exit-status table every command's help repeats is left to the program's
# own section, where the page shows it once.
set -euo pipefail
program=$1
output=$2
shift 2
width=70

# Wraps lines longer than $width at blanks (or commas). A line of two columns ("  --opt
# X    text") continues under its second column, any other under its own
# indentation.
wrap() {
  awk -v width="$width" '
    function indentOf(s,   m) {
      if (match(s, /^ *[^ ]+( [^ ]+)*  +/)) { m = RLENGTH; if (m < width / 2) return m }
      match(s, /^ */); return RLENGTH
    }
    {
      line = $0
      if (length(line) <= width) { print line; next }
      pad = sprintf("%*s", indentOf(line), "")
      while (length(line) > width) {
        # At the last blank that fits, else after the last comma (a list
        # of choices has no blanks).
        cut = 0; keep = 0
        for (i = width + 1; i > length(pad) + 1; i--) if (substr(line, i, 1) == " ") { cut = i; break }
        if (cut == 0) for (i = width; i > length(pad) + 1; i--) if (substr(line, i, 1) == ",") { cut = i; keep = 1; break }
        if (cut == 0) break
        print substr(line, 1, cut - 1 + keep)
        rest = substr(line, cut + 1)
        sub(/^ +/, "", rest)
        line = pad rest
      }
      print line
    }'
}

# Leaves out the "Exit status:" heading and the indented lines under it.
without_exit_table() {
  awk '/^Exit status:/ { skip = 1; next } skip && /^ / { next } { skip = 0; print }'
}

{
  echo "[COMMANDS]"
  for command in "$@"; do
    echo ".SS $command"
    echo ".nf"
    # Lines starting with a dot or a quote would be read as requests.
    "$program" "$command" --help | without_exit_table | wrap |
      sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
    echo ".fi"
  done
} > "$output"
