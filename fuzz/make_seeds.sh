#!/usr/bin/env bash
# Remakes the seed pictures and clips of fuzz/corpus/ with ffmpeg (the OBJ and table seeds are
# written by hand or copied from tests/data). Tiny on purpose: a few hundred bytes to a few KB.
# The files named by a SHA-1 are libFuzzer's: what a 20-minute run of every target reached,
# merged in with one input per coverage edge (target -merge=1 -use_counters=0 fuzz/corpus/NAME
# build-fuzz/corpus/NAME).
set -euo pipefail
DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/corpus
mk() { ffmpeg -loglevel error -y -f lavfi -i testsrc=size=$1:rate=5 "${@:2}"; }
for f in png jpg bmp tiff gif ppm pgm tga webp; do mk 12x8 -frames:v 1 "$DIR/image/seed.$f"; done
mk 12x8 -frames:v 1 -pix_fmt gray "$DIR/image/seed_grey.png"
mk 12x8 -frames:v 1 -pix_fmt rgba "$DIR/image/seed_alpha.png"
mk 12x8 -frames:v 1 -pix_fmt rgb48be "$DIR/image/seed_16bit.png"
mk 12x8 -frames:v 1 -pix_fmt pal8 "$DIR/image/seed_palette.bmp"
mk 32x24 -frames:v 4 -c:v libx264 -g 2 -pix_fmt yuv420p "$DIR/video/seed_h264.mp4"
mk 32x24 -frames:v 4 -c:v mpeg4 -g 2 "$DIR/video/seed_mpeg4.mkv"
mk 32x24 -frames:v 4 -c:v mjpeg "$DIR/video/seed_mjpeg.avi"
mk 32x24 -frames:v 4 -c:v mpeg2video -g 2 "$DIR/video/seed_mpeg2.ts"
mk 32x24 -frames:v 4 -c:v png "$DIR/video/seed_png.mkv"
mk 32x24 -frames:v 4 -c:v libvpx -g 2 "$DIR/video/seed_vp8.webm"
mk 32x24 -frames:v 4 -c:v libx264 -g 2 -bsf:v h264_mp4toannexb -f h264 "$DIR/video/seed_raw.h264"
mk 32x24 -frames:v 6 -c:v mpeg4 -bf 2 -g 6 "$DIR/video/seed_mpeg4_b.avi"
mk 32x24 -frames:v 6 -c:v libx264 -bf 2 -g 6 -pix_fmt yuv420p "$DIR/video/seed_h264.avi"
