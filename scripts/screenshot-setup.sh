# Sourced by the screenshot scripts that picture the window program on a
# fresh machine under a virtual X display:
#   source "$(dirname "$0")/screenshot-setup.sh" DEFAULT-OUTPUT-FOLDER "$@"
# It moves to the tree's root and sets out (the script's first argument, or
# the default), dpi (its second, or 96), bin (the developer program
# zarnix-scripted, the window with its picture and script modes, built
# when missing) and machine (a scratch folder, removed on exit).
cd "$(dirname "${BASH_SOURCE[0]}")/.."
out="${2:-$1}"
dpi="${3:-96}"
bin=build/bin/zarnix-scripted
[ -x "$bin" ] && [ -x build/bin/zarnix-machine ] || bash scripts/build.sh zarnix-scripted zarnix-machine
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (package xvfb)" >&2; exit 1; }
machine="$(mktemp -d)"
trap 'rm -rf "$machine"' EXIT
mkdir -p "$out"
