#!/bin/sh
# End to end over the committed samples: each archive converted (BMP mode),
# packed again from its unedited conversion folder with --base, and the new
# archive converted: the two conversions are the same file for file and byte
# for byte.
# Usage: samples_round_trip_test.sh SAMPLES_DIR EMULATOR CONVERT PACK
# EMULATOR is empty for a native build; a Windows build (programs ending in
# .exe, run under Wine) gets its paths on Wine's drive Z:, which maps the
# POSIX root.
set -eu
samples="$1"
emulator="$2"
convert="$3"
pack="$4"
drive=""
case "$pack" in *.exe) drive="Z:" ;; esac
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export LC_ALL=C

run() { if [ -n "$emulator" ]; then "$emulator" "$@"; else "$@"; fi; }
listing() { (cd "$1" && find . -type f | sed 's|^\./||' | sort); }

count=0
for archive in "$samples"/*.aos "$samples"/*.dpk; do
  name="$(basename "$archive")"
  stem="${name%.*}"
  ext="${name##*.}"
  folder="${stem}_${ext}"
  rm -rf "$work/first" "$work/second" "$work/new.$ext"
  run "$convert" -q -o "$drive$work/first" "$drive$archive" > "$work/log" 2>&1 || true
  if ! run "$pack" --base "$drive$archive" -o "$drive$work/new.$ext" "$drive$work/first/$folder" \
      > "$work/packlog" 2>&1; then
    echo "$name: norvane-pack failed"; cat "$work/packlog"; exit 1
  fi
  run "$convert" -q -o "$drive$work/second" "$drive$work/new.$ext" > "$work/log2" 2>&1 || true
  listing "$work/first/$folder" > "$work/tree1"
  listing "$work/second/new_$ext" > "$work/tree2"
  if ! diff -u "$work/tree1" "$work/tree2"; then
    echo "$name: the conversion of the patched archive names other files"; exit 1
  fi
  while read -r f; do
    if ! cmp -s "$work/first/$folder/$f" "$work/second/new_$ext/$f"; then
      echo "$name: $f differs after the round trip"; exit 1
    fi
  done < "$work/tree1"
  count=$((count + 1))
done
[ "$count" -gt 0 ] || { echo "no sample archives"; exit 1; }
echo "samples pack round trip: ok ($count archives)"
