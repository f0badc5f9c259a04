#!/usr/bin/env bash
# Renders packaging/icons/vesmar.svg into the PNG sizes that are committed beside it.
# Run it after changing the SVG; the build itself needs no SVG renderer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh librsvg2-bin optipng
for size in 16 24 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" packaging/icons/vesmar.svg -o "packaging/icons/vesmar-$size.png"
  optipng -quiet -o5 -strip all "packaging/icons/vesmar-$size.png"
done
