#!/usr/bin/env bash
# Draws the launcher's two pictures with ImageMagick: the window icon (1024 by 1024, RGB) and the
# splash picture behind the launcher's controls (1024 by 576, RGBA). The PNGs are committed under
# src/player/pictures/ and built into the player; run this again only to change them.
set -euo pipefail
out=${1:-"$(dirname "$0")/../src/player/pictures"}
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A sunset over hills: sky gradient, a striped sun, two rows of hills and a few stars. The lowest
# 180 rows sit under the launcher's dark band, so the picture keeps its details above them.
convert -size 1024x400 gradient:'#120d33'-'#b23a6f' \
  \( -size 1024x176 gradient:'#b23a6f'-'#f0a45a' \) -append "$tmp/sky.png"
convert -size 1024x576 xc:none \
  -fill '#ffd35c' -draw 'circle 512,300 512,130' \
  \( -size 1024x576 gradient:'#ffe07a'-'#ff5c8a' \) -compose SrcIn -composite "$tmp/sun.png"
# Gaps in the lower half of the sun.
convert "$tmp/sun.png" -fill none -stroke none \
  -region 1024x14+0+318 -alpha transparent +region \
  -region 1024x12+0+350 -alpha transparent +region \
  -region 1024x10+0+378 -alpha transparent +region \
  -region 1024x8+0+402 -alpha transparent +region "$tmp/sun2.png"
convert "$tmp/sky.png" "$tmp/sun2.png" -compose Over -composite \
  -fill '#3a1850' -draw 'polygon 0,576 0,360 120,300 230,350 360,280 470,340 600,300 720,250 860,330 1024,290 1024,576' \
  -fill '#1c0b2c' -draw 'polygon 0,576 0,420 150,380 300,430 430,390 560,440 700,395 830,430 1024,385 1024,576' \
  -fill '#fff3d6' \
  -draw 'circle 80,60 82,60' -draw 'circle 210,130 211,130' -draw 'circle 330,40 332,40' \
  -draw 'circle 700,90 702,90' -draw 'circle 850,50 851,50' -draw 'circle 950,150 952,150' \
  -draw 'circle 150,220 151,220' -draw 'circle 900,230 901,230' -draw 'circle 600,30 601,30' \
  -alpha on -define png:color-type=6 -define png:bit-depth=8 -strip "$out/launcher_splash.png"

# The icon: the same sun on a night sky with a bold letter Z and a play arrow.
convert -size 1024x1024 gradient:'#1a1040'-'#4a1d5e' \
  \( -size 1024x1024 xc:none -fill white -draw 'circle 512,560 512,170' \
     \( -size 1024x1024 gradient:'#ffd35c'-'#ff5c8a' \) -compose SrcIn -composite \) \
  -compose Over -composite \
  -fill '#1c0b2c' -draw 'polygon 0,1024 0,800 260,720 520,820 760,730 1024,800 1024,1024' \
  -font DejaVu-Sans-Bold -pointsize 560 -gravity center \
  -fill '#00000080' -annotate +18-42 'Z' -fill white -annotate +0-60 'Z' \
  -fill white -draw 'polygon 430,860 430,980 530,920' \
  -alpha off -define png:color-type=2 -define png:bit-depth=8 -strip "$out/launcher_icon.png"
