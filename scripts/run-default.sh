#!/usr/bin/env bash
# The main job on the default machine: creates the machine when missing
# and shows its drives.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build/bin/zarnix-machine show
