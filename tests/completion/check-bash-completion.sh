#!/usr/bin/env bash
# The bash completion scripts made at build time, sourced into bash and
# asked what they offer for a row of typed words (the last word is the
# one being completed; an empty last word is a fresh one).
#   check-bash-completion.sh COMPLETION_DIR
set -uo pipefail
dir=$1
failed=0

# complete PROGRAM WORD... : prints what the program's completion offers, sorted, on one line.
complete_words() {
  local program=$1
  bash --norc --noprofile -c '
    source "$1/$2" || exit 1
    registered=$(complete -p "$2") || { echo "no completion registered for $2"; exit 1; }
    function=${registered#*-F }
    function=${function%% *}
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "
  ' bash "$dir" "$@" | sed 's/ *$//'
}

# expect "WORDS" "OFFERED": WORDS split at spaces; a trailing space means a fresh word.
expect() {
  local -a words
  read -r -a words <<<"$1"
  [[ $1 == *" " ]] && words+=("")
  local got
  got=$(complete_words "${words[@]}")
  if [[ $got != "$2" ]]; then
    echo "\"$1\" offered \"$got\", expected \"$2\""
    failed=1
  fi
}

expect "zarnix-cli de" "defrag"
expect "zarnix-cli " "analyze check defrag drivetest erase list"
expect "zarnix-cli defrag --pl" "--placement"
expect "zarnix-cli defrag --placement " "planned standard"
expect "zarnix-cli defrag --json --pl" "--placement"                  # a flag takes no value
expect "zarnix-cli --machine /tmp/m defrag --mft" "--mft-tuneup"        # --machine's value is no command
expect "zarnix-cli defrag --ma" "--machine"                            # the program's options after a command
expect "zarnix-cli analyze --pl" ""                                    # --placement is defrag's alone
expect "zarnix-cli check --f" "--fix"
expect "zarnix-machine reg im" "import"
expect "zarnix-machine lan add --j" "--json"
expect "zarnix-machine init --edition XP --def" "--default"
expect "dudozav " "c check m r restart s shutdown"
expect "dudozav check --t" "--today"

# A value of --machine completes to folders.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/machine-a"
touch "$scratch/machine-file"
expect "zarnix-cli --machine $scratch/machine-" "$scratch/machine-a"
# A disk for init --from-disk is a file.
expect "zarnix-machine init --from-disk $scratch/machine-f" "$scratch/machine-file"

((failed)) && exit 1
echo "bash completion of zarnix-cli, zarnix-machine and dudozav offers what the programs parse"
