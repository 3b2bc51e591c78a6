#!/usr/bin/env bash
# Makes the seed images of the fatImage and logImage fuzz targets with
# dosfstools and mtools: small FAT12 volumes (one behind a partition table)
# and the smallest FAT16 and FAT32 volumes mkfs.fat makes, holding a folder,
# short and long names, a fragmented file and history logs, with their
# trailing zeros cut (the harnesses read past an input's end as zeros).
set -euo pipefail
corpus=$(cd "$(dirname "$0")" && pwd)/corpus
out=$corpus/fatImage
logs=$corpus/logImage
mkdir -p "$out" "$logs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$PATH:/usr/sbin:/sbin" MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null
head -c 700 /dev/zero | tr '\0' 'a' >"$work/small"
head -c 1500 /dev/zero | tr '\0' 'b' >"$work/mid"
printf 'AB\r\nCD\n' >"$work/lines"
# A history log: header, then one sample of GGA, RMC and the recorder line.
{
  printf '$LHEAD,1,1,0*00\r\n'
  for s in 00 01 02; do
    printf '$GPGGA,0541%s.00,3540.1234,N,13945.6789,E,1,08,1.0,10.0,M,39.0,M,,*00\r\n' "$s"
    printf '$GPRMC,0541%s.00,A,3540.1234,N,13945.6789,E,12.3,45.6,101226,,,A*00\r\n' "$s"
  done
} >"$work/history"

fill() { # image[@@offset]
  mmd -i "$1" ::DATA
  mcopy -i "$1" "$work/small" ::DATA/A.LOG
  mcopy -i "$1" "$work/mid" ::DATA/B.LOG
  mdel -i "$1" ::DATA/A.LOG
  mcopy -i "$1" "$work/mid" ::DATA/C.LOG
  mcopy -i "$1" "$work/lines" "::DATA/a long name.log"
  mcopy -i "$1" "$work/history" ::DATA/20261210054141_0001.LOG
}
cut_zeros() { # image output
  python3 -c 'import sys; d=open(sys.argv[1],"rb").read().rstrip(b"\0"); open(sys.argv[2],"wb").write(d)' "$1" "$2"
}

truncate -s 64K "$work/fat12.img"
mkfs.fat -F 12 -s 1 -r 16 -f 1 "$work/fat12.img" >/dev/null
fill "$work/fat12.img"
cut_zeros "$work/fat12.img" "$out/fat12"

truncate -s 64K "$work/part.img"
mkfs.fat -F 12 -s 1 -r 16 -f 2 --offset=1 "$work/part.img" >/dev/null
fill "$work/part.img@@512"
printf '\x00\x01\x01\x00\x01\xfe\x3f\x00\x01\x00\x00\x00\x7f\x00\x00\x00' |
  dd of="$work/part.img" bs=1 seek=446 conv=notrunc status=none
printf '\x55\xaa' | dd of="$work/part.img" bs=1 seek=510 conv=notrunc status=none
cut_zeros "$work/part.img" "$out/fat12-partitioned"


truncate -s 4M "$work/fat16.img"
mkfs.fat -F 16 -s 1 -r 16 -f 1 "$work/fat16.img" >/dev/null
fill "$work/fat16.img"
cut_zeros "$work/fat16.img" "$out/fat16"

truncate -s 33M "$work/fat32.img"
mkfs.fat -F 32 -s 1 -f 1 "$work/fat32.img" >/dev/null
fill "$work/fat32.img"
cut_zeros "$work/fat32.img" "$out/fat32"

for seed in fat12 fat16 fat32; do cp "$out/$seed" "$logs/$seed"; done
