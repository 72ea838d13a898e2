# Sourced by the screenshot scripts that picture the window program on a
# fresh machine under a virtual X display:
#   source "$(dirname "$0")/screenshot-setup.sh" DEFAULT-OUTPUT-FOLDER "$@"
# It moves to the tree's root and sets out (the script's first argument, or
# the default), dpi (its second, or 96), bin (the window program, built
# when missing) and machine (a scratch folder, removed on exit).
cd "$(dirname "${BASH_SOURCE[0]}")/.."
out="${2:-$1}"
dpi="${3:-96}"
bin=build/bin/zarnix
[ -x "$bin" ] || bash scripts/build.sh
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (package xvfb)" >&2; exit 1; }
machine="$(mktemp -d)"
trap 'rm -rf "$machine"' EXIT
mkdir -p "$out"
