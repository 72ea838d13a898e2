#!/usr/bin/env bash
# Configures and builds the whole tree into build/.
# Release by default: debug information made the tree about 3 GB, more than a
# small CI disk holds. ZARNIX_BUILD_TYPE=RelWithDebInfo brings it back for work
# under a debugger.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${ZARNIX_BUILD_TYPE:-Release}" >/dev/null
cmake --build build
