#!/usr/bin/env bash
# Makes the seed images of the fatImage fuzz target with dosfstools and mtools:
# small FAT12 volumes (one behind a partition table) holding a folder,
# short and long names and a fragmented file, with their trailing zeros cut
# (the harness reads past an input's end as zeros).
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus/fatImage
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$PATH:/usr/sbin:/sbin" MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null
head -c 700 /dev/zero | tr '\0' 'a' >"$work/small"
head -c 1500 /dev/zero | tr '\0' 'b' >"$work/mid"
printf 'AB\r\nCD\n' >"$work/lines"

fill() { # image[@@offset]
  mmd -i "$1" ::DATA
  mcopy -i "$1" "$work/small" ::DATA/A.LOG
  mcopy -i "$1" "$work/mid" ::DATA/B.LOG
  mdel -i "$1" ::DATA/A.LOG
  mcopy -i "$1" "$work/mid" ::DATA/C.LOG
  mcopy -i "$1" "$work/lines" "::DATA/a long name.log"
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

