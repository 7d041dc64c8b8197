#!/bin/sh
# Regenerates the standard files that the sample archives hold as members,
# each made by a real encoder and kept tiny. norvane-make-samples reads them
# from tools/sample-members/. Needs ImageMagick (/usr/bin/convert) and sox
# with Ogg Vorbis support.
set -eu
out="$(dirname "$0")/sample-members"
mkdir -p "$out"
/usr/bin/convert -size 8x8 gradient:red-blue -depth 8 -strip "$out/tile.png"
sox -n -r 8000 -c 1 "$out/tone.ogg" synth 0.1 sine 440
sox -n -r 8000 -c 1 -b 8 "$out/chime.wav" synth 0.05 sine 660
printf 'Sample text member.\r\n' > "$out/note.txt"
