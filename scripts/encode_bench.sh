#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Block encoding against ImageMagick's DDS writer with cluster fit: PSNR of
# the colours (weighted by alpha) and time per megapixel, ours on one core
# and on all, as ratios to ImageMagick on one thread, timed in turns.
# Pictures: the test-texture builder's gradients (made by the program), text,
# and ImageMagick's built-in rose:, logo: and plasma:, each opaque and with
# alpha. Also run by `bash scripts/bench.sh encode`. With --pictures it only
# makes the pictures, into build/release/encode-bench-pictures.
set -euo pipefail
source "$(dirname "$0")/release_env.sh"
pictures=$build/encode-bench-pictures
rm -rf "$pictures" && mkdir -p "$pictures"
cd "$pictures"
export MAGICK_THREAD_LIMIT=1
text=(-font DejaVu-Sans -pointsize 26 -annotate +12+40 'Talvor: the north gate is closed'
      -annotate +12+90 'Gasthaus "Zum Ring" - 3 Silber' -pointsize 14 -annotate +12+130 'Small print, 14 px: 0123456789')
convert -size 512x160 xc:'#2a3440' -fill '#f0e4b0' "${text[@]}" text.png
convert -size 512x160 xc:none -fill '#f0e4b0' "${text[@]}" text-alpha.png
convert rose: rose.png
convert rose: -alpha set -channel A -fx 'max(0,1-2*hypot(i/w-0.5,j/h-0.5))' +channel rose-alpha.png
convert logo: logo.png
convert logo: -transparent white logo-alpha.png
convert -seed 7 -size 512x512 plasma:fractal plasma.png
convert plasma.png \( -size 512x512 radial-gradient:white-black \) -alpha off -compose copy_opacity -composite \
  plasma-alpha.png
cd - >/dev/null
[ "${1:-}" = --pictures ] && exit 0
uptime
"$build/bench/encode_bench" "$@" "$pictures"/{text,text-alpha,rose,rose-alpha,logo,logo-alpha,plasma,plasma-alpha}.png
uptime
