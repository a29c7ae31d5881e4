#!/usr/bin/env bash
# Draws the dialog's pictures with ImageMagick: the application icon
# (resource 128, 32 and 16 pixels) and the maker's logo (resource 129,
# 178 x 58, 256 colours). Run from this folder; commit the PNG files.
set -euo pipefail
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf

# Icon: a cheque passing a scanner's slot, with its MICR line.
convert -size 32x32 xc:none \
  -fill '#2b4a7a' -draw 'roundrectangle 1,19 30,30 3,3' \
  -fill '#f4f1e6' -stroke '#5a5a5a' -strokewidth 1 -draw 'rectangle 4,4 27,21' \
  -stroke none -fill '#7a9cc6' -draw 'rectangle 7,8 18,9' -draw 'rectangle 7,12 24,12' \
  -fill '#111111' -draw 'rectangle 7,17 8,19' -draw 'rectangle 10,17 10,19' -draw 'rectangle 12,17 14,19' \
  -draw 'rectangle 16,17 16,19' -draw 'rectangle 18,17 19,19' -draw 'rectangle 21,17 21,19' \
  -fill '#9fe870' -draw 'rectangle 24,25 27,27' \
  PNG32:icon.png
convert icon.png -resize 16x16 PNG32:icon16.png

# Logo: the maker's name over a band, in 256 colours.
convert -size 178x58 gradient:'#1d3557'-'#457b9d' \
  -fill '#f1faee' -draw 'polygon 10,12 20,12 27,34 34,12 44,12 31,46 23,46' \
  -fill '#a8dadc' -draw 'rectangle 52,38 168,40' \
  -font "$font" -pointsize 17 -fill '#f1faee' -annotate +52+32 'VORTELANE' \
  -font "$font" -pointsize 8 -fill '#a8dadc' -annotate +53+51 'CHEQUE SCANNERS' \
  -colors 256 PNG8:logo.png
