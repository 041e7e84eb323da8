#!/bin/sh
# Makes test_pattern.h264, the clip the simulator's camera loops: five seconds of ffmpeg's own
# test source as a raw H.264 Annex-B stream that any player decodes from any group.
#
#   640x480, 30 pictures/s, 150 pictures, Constrained Baseline level 3.0 (no B pictures),
#   an IDR every 30 pictures with SPS and PPS in front of each, no encoder SEI.
#
# Run from anywhere; writes next to this script. Needs ffmpeg with libx264.
set -eu
out="$(dirname "$0")/test_pattern.h264"
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc=size=640x480:rate=30" -frames:v 150 \
  -c:v libx264 -profile:v baseline -level:v 3.0 -pix_fmt yuv420p \
  -g 30 -keyint_min 30 -sc_threshold 0 -bf 0 -crf 30 \
  -x264-params "repeat-headers=1" \
  -bsf:v "filter_units=remove_types=6" \
  -f h264 "$out"
