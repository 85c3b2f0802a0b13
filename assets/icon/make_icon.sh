#!/bin/sh
# Draws the program's icon, assets/icon/orvane.png: a 256 × 256 RGBA image of
# a dark rounded tile with a play mark over two caption lines. Needs
# ImageMagick 6 (`convert`). The PNG is committed; run this only to change it.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The tile: a vertical gradient clipped to a rounded square, with a faint
# lighter rim.
convert -size 224x224 gradient:'rgb(48,52,66)-rgb(15,16,21)' "$tmp/fill.png"
convert -size 224x224 xc:none -fill white -draw 'roundrectangle 0,0 223,223 50,50' "$tmp/mask.png"
convert "$tmp/fill.png" "$tmp/mask.png" -alpha off -compose copy_opacity -composite "$tmp/tile.png"

convert -size 256x256 xc:none \
  \( "$tmp/tile.png" \) -geometry +16+16 -composite \
  -fill none -stroke 'rgba(255,255,255,0.10)' -strokewidth 2 \
  -draw 'roundrectangle 17,17 238,238 49,49' \
  -stroke none -fill 'rgb(76,161,255)' \
  -draw 'path "M 104,62 L 104,146 Q 104,154 111,150 L 176,111 Q 183,106 176,101 L 111,58 Q 104,54 104,62 Z"' \
  -fill 'rgb(236,236,240)' -draw 'roundrectangle 60,170 196,188 9,9' \
  -fill 'rgba(236,236,240,0.62)' -draw 'roundrectangle 84,200 172,218 9,9' \
  -depth 8 -define png:color-type=6 -strip orvane.png
