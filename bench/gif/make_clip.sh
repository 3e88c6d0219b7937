#!/usr/bin/env bash
# Makes a short camera-like clip from FFmpeg's own test sources, as a user's own animation would
# be: 30 frames of 480 x 360 at 12.5 frames a second, a moving test picture under a slow pan with
# sensor-like noise on every frame, written as PNG frames into <dir> (frame01.png ...).
#   bench/gif/make_clip.sh <dir>
set -euo pipefail
dir=${1:?usage: make_clip.sh <dir>}
mkdir -p "$dir"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=640x480:rate=12.5,format=rgb24" \
  -vf "crop=480:360:'40+3*n':'30+2*n',gblur=sigma=2,eq=contrast=0.85:saturation=0.9,noise=alls=12:allf=t+u" \
  -frames:v 30 -start_number 1 "$dir/frame%02d.png"
