#!/usr/bin/env python3
"""Makes the seeds of the movieBoxes fuzz target: small movies in the
recorder's layout (H.264 + AAC + a text or data track, made by
tests/fixtures/makeMovie.py), each cut down to its boxes with the media's
payload shortened to its first bytes, so that a seed is the index a card scan
reads and a few samples it reads at their places.

  makeMovieBoxSeeds.py BUILD_DIR      (BUILD_DIR holds tests/fixtures/textTrackMux)
"""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_MOVIE = os.path.join(HERE, "..", "fixtures", "makeMovie.py")
OUT = os.path.join(HERE, "corpus", "movieBoxes")
# media bytes kept: the first data samples and pictures still lie where the
# index places them
KEPT_MEDIA = 768

# seed name -> makeMovie.py options
SEEDS = {
    "textTrack.mp4": ["--preset", "av"],
    "dataTrack.mp4": ["--preset", "data"],
    "indexFirst.mp4": ["--preset", "trunc"],
    "fragmented.mp4": ["--preset", "frag"],
    "oneFps.mp4": ["--preset", "fps1"],
    "headerAlone.mp4": ["--preset", "hollow"],
}


def top_boxes(movie):
    """(type, start, size) of each top-level box (32- and 64-bit sizes)."""
    at = 0
    while at + 8 <= len(movie):
        size, kind = struct.unpack(">I4s", movie[at:at + 8])
        head = 8
        if size == 1:
            size = struct.unpack(">Q", movie[at + 8:at + 16])[0]
            head = 16
        elif size == 0:
            size = len(movie) - at
        if size < head:
            sys.exit("makeMovieBoxSeeds: a box smaller than its header")
        yield kind, at, min(size, len(movie) - at), head
        at += size


def cut_media(movie):
    out = b""
    for kind, at, size, head in top_boxes(movie):
        box = movie[at:at + size]
        if kind == b"mdat":
            payload = box[head:head + KEPT_MEDIA]
            box = struct.pack(">I4s", 8 + len(payload), b"mdat") + payload
        out += box
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    mux = os.path.join(sys.argv[1], "tests", "fixtures", "textTrackMux")
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        for name, options in SEEDS.items():
            movie = os.path.join(work, name)
            subprocess.run([sys.executable, MAKE_MOVIE, "--mux", mux, "--frames", "10", "--size", "160x120",
                            *options, "--out", movie], check=True)
            with open(movie, "rb") as f:
                seed = cut_media(f.read())
            with open(os.path.join(OUT, name), "wb") as f:
                f.write(seed)


if __name__ == "__main__":
    main()
