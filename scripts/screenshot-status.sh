#!/usr/bin/env bash
# Pictures of three status views of the tools window on a fresh default
# machine under a virtual X display (Xvfb): Net status (the host's
# connections), Memory usage (the machine's memory beside the host's) and
# Open processes (the user's own processes). The user's own machine
# is not touched.
#   scripts/screenshot-status.sh [OUTPUT-FOLDER] [DPI]
set -euo pipefail
source "$(dirname "$0")/screenshot-setup.sh" build/screenshots "$@"
# A few connections of the script's own, so the Net status picture has more
# than the host's listeners to show: two listeners and one connection
# between them. Ended by its process id when the pictures are taken.
helper=""
if command -v python3 >/dev/null; then
  python3 -c '
import socket, time
a = socket.socket(); a.bind(("127.0.0.1", 0)); a.listen()
b = socket.socket(socket.AF_INET6); b.bind(("::1", 0)); b.listen()
c = socket.create_connection(a.getsockname()); s, _ = a.accept()
time.sleep(120)' &
  helper=$!
fi
trap 'rm -rf "$machine"; [ -z "$helper" ] || kill "$helper" 2>/dev/null || true' EXIT
for kind in netstatus memory tasks; do
  xvfb-run -a -s "-screen 0 1280x900x24 -dpi $dpi" \
    "$bin" --machine "$machine/m" --tools-shot "$kind:D" --screenshot "$out/status-$kind.png"
  echo "$out/status-$kind.png"
done
