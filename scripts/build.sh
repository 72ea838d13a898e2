#!/usr/bin/env bash
# Configures and builds into build/: the targets named as arguments, else
# the whole tree (the programs, the tests, the benchmarks).
# A new tree is Release: debug information made it about 3 GB, more than a
# small CI disk holds (ZARNIX_BUILD_TYPE=RelWithDebInfo for work under a
# debugger). An existing tree keeps the type it was configured with, so a
# script that builds what it needs never reconfigures a developer's tree.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -f build/CMakeCache.txt ] && [ -z "${ZARNIX_BUILD_TYPE:-}" ]; then
  cmake -S . -B build >/dev/null
else
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${ZARNIX_BUILD_TYPE:-Release}" >/dev/null
fi
if (($#)); then
  cmake --build build --target "$@"
else
  cmake --build build
fi
