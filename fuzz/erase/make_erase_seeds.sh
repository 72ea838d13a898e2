#!/usr/bin/env bash
# Seeds for erase_checks_fuzz: small FAT12 and FAT16 volumes made by
# mkfs.fat and filled with mtools: folders, long names, a fragmented file
# (written between two files that are then deleted) and deleted files
# whose clusters are free again.
set -euo pipefail
out=${1:?usage: make_erase_seeds.sh OUTDIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1
for spec in "12 720" "16 3072"; do
  set -- $spec
  img="$work/fat$1.img"
  truncate -s "$2K" "$img"
  mkfs.fat -F "$1" -s 1 -n SEED "$img" >/dev/null
  head -c 1500 /dev/zero | tr '\0' 'a' > "$work/a"
  head -c 5000 /dev/zero | tr '\0' 'b' > "$work/b"
  mmd -i "$img" ::/DOCS ::/DOCS/Deeper
  mcopy -i "$img" "$work/a" ::/DOCS/one.txt
  mcopy -i "$img" "$work/b" ::/DOCS/gap.bin
  mcopy -i "$img" "$work/a" "::/DOCS/A long file name.text"
  mcopy -i "$img" "$work/b" ::/DOCS/Deeper/two.bin
  mdel -i "$img" ::/DOCS/gap.bin
  # Grows into the hole gap.bin left and on past two.bin: in pieces.
  head -c 9000 /dev/zero | tr '\0' 'c' > "$work/c"
  mcopy -i "$img" "$work/c" ::/frag.bin
  mdel -i "$img" ::/DOCS/one.txt
  cp "$img" "$out/fat$1.img"
done
