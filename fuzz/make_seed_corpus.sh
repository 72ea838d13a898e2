#!/usr/bin/env bash
# Builds a small seed corpus for fuzz_fat_parser: FAT12, FAT16 and FAT32
# volumes made by mkfs.fat with a few files, folders and long names. FAT32
# seeds keep only the metadata area (the fuzz reader pads with zeros).
set -euo pipefail
out=${1:?usage: make_seed_corpus.sh OUTDIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1

populate() {
  local img=$1
  mmd -i "$img" ::/DIR ::/DIR/SUB "::/Long folder name"
  printf 'hello\n' > "$work/a"
  head -c 3000 /dev/zero | tr '\0' 'x' > "$work/b"
  mcopy -i "$img" "$work/a" ::/README.TXT
  mcopy -i "$img" "$work/b" "::/DIR/a file with a long name.txt"
  mcopy -i "$img" "$work/a" "::/Long folder name/x.dat"
  for i in 1 2 3 4; do mcopy -i "$img" "$work/a" "::/DIR/SUB/F$i.DAT"; done
  mdel -i "$img" ::/DIR/SUB/F2.DAT
  mcopy -i "$img" "$work/b" ::/DIR/SUB/FRAG.DAT
}

make_one() {  # name bits sectors sectorsize spc keepbytes
  local name=$1 bits=$2 sectors=$3 ss=$4 spc=$5 keep=$6
  local img="$work/$name.img"
  truncate -s $((sectors * ss)) "$img"
  mkfs.fat -a -I -F "$bits" -S "$ss" -s "$spc" "$img" >/dev/null
  populate "$img"
  head -c "$keep" "$img" > "$out/$name"
}

make_one fat12 12 2880 512 1 $((1024 * 1024))
make_one fat16 16 9000 512 1 $((1024 * 1024))
make_one fat16_4k 16 5200 4096 1 $((1024 * 1024))
make_one fat32 32 70000 512 1 $((1024 * 1024))
echo "seed corpus in $out"
