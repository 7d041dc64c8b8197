#!/bin/sh
# Rebuilds the seed corpora of the bitmap and convert targets from the
# sample set (samples/, made by norvane-make-samples), the standard files the
# samples hold as members (tools/sample-members/) and the bitmap fixtures of
# the output tests. A convert seed is one set-up byte (picture format in the
# low two bits, PNG level in bit 2, the input's name in bits 3 and 4) and
# then the file; the seeds walk through the set-ups in turn.
set -eu
top="$(cd "$(dirname "$0")/.." && pwd)"
bitmap="$top/fuzz/corpus/bitmap"
convert="$top/fuzz/corpus/convert"
rm -rf "$bitmap" "$convert"
mkdir -p "$bitmap" "$convert"

for file in "$top"/tests/output/fixtures/*.bmp; do
  cp "$file" "$bitmap/"
done

i=0
for file in "$top"/samples/* "$top"/tools/sample-members/* \
            "$top"/tests/output/fixtures/hand_rle4.bmp "$top"/tests/output/fixtures/im_32alpha.bmp; do
  setup=$(( (i & 3) | ((i >> 2 & 1) << 2) | (((i + i / 4) & 3) << 3) ))
  { printf "\\$(printf '%03o' "$setup")"; cat "$file"; } > "$convert/$(basename "$file")"
  i=$((i + 1))
done

# An archive member whose name climbs out of its folder ("..\..\.x" in place
# of note.txt, the same length): the output must stay below the root.
python3 - "$top/samples/legacy.aos" "$convert/legacy_climbing_name.aos" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
at = data.index(b'note.txt')
open(sys.argv[2], 'wb').write(b'\x00' + data[:at] + b'..\\..\\.x' + data[at + 8:])
PY

# An empty file (the set-up byte alone).
printf '\001' > "$convert/empty"
