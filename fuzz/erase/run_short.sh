#!/usr/bin/env bash
# The short run of erase_checks_fuzz that the test suite makes: fresh
# seeds, then a fixed number of changed inputs (libFuzzer's own engine
# when built with it, the standalone driver otherwise).
set -euo pipefail
binary=${1:?usage: run_short.sh FUZZ_BINARY [RUNS]}
runs=${2:-1500}
here=$(cd "$(dirname "$0")" && pwd)
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
"$here/make_erase_seeds.sh" "$corpus"
"$binary" -runs="$runs" -seed=7 -max_len=4194304 "$corpus"
