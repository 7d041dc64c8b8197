#!/bin/sh
# End to end: norvane-convert over the committed sample set writes exactly
# the tree in samples-expected-tree.txt beside this script; a second run into the same folder
# adds a leading-underscore copy of every file and replaces nothing.
# Usage: samples_convert_test.sh SAMPLES_DIR [EMULATOR] CONVERT
# A Windows build (CONVERT ending in .exe, run by EMULATOR under Wine) gets
# its paths on Wine's drive Z:, which maps the POSIX root.
set -eu
samples="$1"
shift
drive=""
for last in "$@"; do :; done
case "$last" in *.exe) drive="Z:" ;; esac
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export LC_ALL=C

grep -v '^#' "$(dirname "$0")/samples-expected-tree.txt" | sort > "$work/expected"
listing() { (cd "$work/out" && find . -type f | sed 's|^\./||' | sort); }

"$@" -o "$drive$work/out" "$drive$samples" > "$work/log1" 2>&1 || { cat "$work/log1"; exit 1; }
listing > "$work/first"
if ! diff -u "$work/expected" "$work/first"; then
  echo "first run: tree differs from samples-expected-tree.txt"; cat "$work/log1"; exit 1
fi

# Every member of the first run is a byte copy of what the archive holds, so
# keep checksums to prove the second run replaced nothing.
(cd "$work/out" && cat "$work/first" | while read -r f; do cksum "$f"; done) > "$work/sums1"

"$@" -o "$drive$work/out" "$drive$samples" > "$work/log2" 2>&1 || { cat "$work/log2"; exit 1; }
listing > "$work/second"
{ cat "$work/expected"
  sed 's|^\(.*/\)\{0,1\}\([^/]*\)$|\1_\2|' "$work/expected"
} | sort > "$work/expected2"
if ! diff -u "$work/expected2" "$work/second"; then
  echo "second run: expected an underscore copy of every file"; cat "$work/log2"; exit 1
fi
(cd "$work/out" && cat "$work/first" | while read -r f; do cksum "$f"; done) > "$work/sums2"
diff -u "$work/sums1" "$work/sums2"

mkdir -p "$work/gen/disc.1/more"
cp "$samples/event.aos" "$work/gen/top.aos"
cp "$samples/legacy.aos" "$work/gen/disc.1/legacy.aos"
cp "$samples/voice.dpk" "$work/gen/disc.1/more/voice.dpk"
sed -n -e 's|^event_aos/|top_aos/|p' -e 's|^legacy_aos/|disc_1/legacy_aos/|p' \
  -e 's|^voice_dpk/|disc_1/more/voice_dpk/|p' "$work/expected" | sort > "$work/expected3"
rm -rf "$work/out"
"$@" -o "$drive$work/out" "$drive$work/gen" > "$work/log3" 2>&1 || { cat "$work/log3"; exit 1; }
listing > "$work/third"
if ! diff -u "$work/expected3" "$work/third"; then
  echo "nested folders: tree differs"; cat "$work/log3"; exit 1
fi
echo "samples convert: ok"
