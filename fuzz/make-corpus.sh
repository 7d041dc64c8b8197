#!/bin/sh
# Rebuilds the seed corpora of the bitmap, bmp_reader and convert targets
# from the sample set (samples/, made by norvane-make-samples), the standard
# files the samples hold as members (tools/sample-members/) and the bitmap
# fixtures of the output tests. The BMP reader's seeds add V4 and V5 forms of
# fixtures that no tool writes in those forms. A convert seed is one set-up byte (picture format in the
# low two bits, PNG level in bit 2, the input's name in bits 3 and 4) and
# then the file; the seeds walk through the set-ups in turn.
set -eu
top="$(cd "$(dirname "$0")/.." && pwd)"
bitmap="$top/fuzz/corpus/bitmap"
reader="$top/fuzz/corpus/bmp_reader"
convert="$top/fuzz/corpus/convert"
rm -rf "$bitmap" "$reader" "$convert"
mkdir -p "$bitmap" "$reader" "$convert"

for file in "$top"/tests/output/fixtures/*.bmp; do
  cp "$file" "$bitmap/"
  cp "$file" "$reader/"
done

# 40-byte fixtures again with a V4 or V5 header: run-length 4-bit data,
# 16-bit masks stored top-down with a profile between the header and the
# pixels, and 32 bits with an alpha mask of their own.
python3 - "$top/tests/output/fixtures" "$reader" <<'PY'
import struct, sys
fixtures, out = sys.argv[1], sys.argv[2]

def reheader(name, size, alpha_mask, profile_between, target):
    data = open(f"{fixtures}/{name}", "rb").read()
    info = data[14:54]
    compression = struct.unpack_from("<I", info, 16)[0]
    at = 54
    masks = [0xFF0000, 0xFF00, 0xFF]
    if compression == 3:
        masks = list(struct.unpack_from("<III", data, at))
        at += 12
    bits, used = struct.unpack_from("<H", info, 14)[0], struct.unpack_from("<I", info, 32)[0]
    entries = used if used else (1 << bits if bits <= 8 else 0)
    table = data[at:at + 4 * entries]
    pixels = data[at + 4 * entries:]
    profile = b"\xA5" * 40 if profile_between else b""
    header = struct.pack("<I", size) + info[4:] + struct.pack("<IIII", *masks, alpha_mask)
    header += struct.pack("<I", 0x4D424544 if profile_between else 0x73524742) + bytes(48)
    if size == 124:
        header += struct.pack("<IIII", 4, size + len(table) if profile_between else 0, len(profile), 0)
    offset = 14 + size + len(table) + len(profile)
    body = header + table + profile + pixels
    open(f"{out}/{target}", "wb").write(b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, offset) + body)

reheader("hand_rle4.bmp", 108, 0, False, "v4_rle4.bmp")
reheader("hand_16bit_565.bmp", 124, 0, True, "v5_565_top_down_profile.bmp")
reheader("pil_32rgba.bmp", 124, 0xFF000000, False, "v5_32bit_alpha_mask.bmp")
PY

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
