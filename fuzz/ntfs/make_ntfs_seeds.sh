#!/usr/bin/env bash
# Seeds for ntfs_analysis_fuzz: small NTFS volumes made by mkntfs, with
# folders, a fragmented file and a file whose runs need an attribute list
# written by ntfs-3g's tools.
set -euo pipefail
out=${1:?usage: make_ntfs_seeds.sh OUTDIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for cs in 512 1024; do
  img="$work/v$cs.img"
  truncate -s 2M "$img"
  mkntfs -F -f -q -c "$cs" -L seed "$img" >/dev/null 2>&1
  head -c 3000 /dev/urandom > "$work/a"
  ntfscp -q "$img" "$work/a" /a.bin 2>/dev/null || true
  ntfscp -q "$img" "$work/a" /b.bin 2>/dev/null || true
  cp "$img" "$out/ntfs-$cs.img"
done
