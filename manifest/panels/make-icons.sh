#!/usr/bin/env bash
# Draws a panel's desktop icons: a rounded square in the platform's green with a white "T".
#   manifest/panels/make-icons.sh [panel]     (default: vantoris)
# Writes panels/<panel>/desktop-icons/{32x32,128x128,128x128@2x,icon}.png and icon.ico;
# "default" draws the icons of every panel that has none of its own.
# The files are committed; run this again only to change the design.
set -euo pipefail
cd "$(dirname "$0")"
panel="${1:-vantoris}"
out="$panel/desktop-icons"
mkdir -p "$out"

green="#2f8f5b"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Master at 1024 x 1024, drawn on a transparent canvas, downscaled for every size.
convert -size 1024x1024 xc:none \
  -fill "$green" -draw "roundrectangle 40,40 983,983 220,220" \
  -fill white \
  -draw "roundrectangle 252,262 771,392 65,65" \
  -draw "roundrectangle 447,262 577,792 65,65" \
  "$tmp/master.png"

# No timestamps or other metadata, so the files depend on the pixels only.
png() { convert "$tmp/master.png" -filter Lanczos -resize "$1x$1" -strip -depth 8 \
          -define png:exclude-chunks=date,time -define png:color-type=6 "$2"; }
png 32 "$out/32x32.png"
png 128 "$out/128x128.png"
png 256 "$out/128x128@2x.png"
png 512 "$out/icon.png"

# Windows icon: 16 to 128 pixels, each a 32-bit BMP entry with alpha.
for s in 16 24 32 48 64 128; do png "$s" "$tmp/ico-$s.png"; done
convert "$tmp"/ico-16.png "$tmp"/ico-24.png "$tmp"/ico-32.png "$tmp"/ico-48.png \
  "$tmp"/ico-64.png "$tmp"/ico-128.png -strip "$out/icon.ico"
