#!/usr/bin/env bash
# Pictures of a file list of the tools window at the size it opens at, on
# the two screen sizes it must read well on (800x600 and 1280x1024), under
# a virtual X display (Xvfb): Large files' size box as it first shows, and
# the files above 1 MB with the find box open after a search, and Save
# list's dialog at the top of the image drive D:. The user's own machine
# is not touched.
#   scripts/screenshot-lists.sh [OUTPUT-FOLDER] [DPI]
set -euo pipefail
source "$(dirname "$0")/screenshot-setup.sh" build/screenshots "$@"
for screen in 800x600 1280x1024; do
  for kind in sizebox large saveas; do
    xvfb-run -a -s "-screen 0 ${screen}x24 -dpi $dpi" \
      "$bin" --machine "$machine/m" --tools-shot "$kind:D" --screenshot "$out/tools-$kind-$screen.png"
    echo "$out/tools-$kind-$screen.png"
  done
done
