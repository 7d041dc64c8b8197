#!/bin/sh
# End to end: norvane-convert over the committed sample set writes exactly
# the tree in samples-expected-tree.txt beside this script; a second run into the same folder
# adds a leading-underscore copy of every file and replaces nothing.
# Usage: samples_convert_test.sh CONVERT SAMPLES_DIR
set -eu
convert="$1"
samples="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export LC_ALL=C

grep -v '^#' "$(dirname "$0")/samples-expected-tree.txt" | sort > "$work/expected"
listing() { (cd "$work/out" && find . -type f | sed 's|^\./||' | sort); }

"$convert" -o "$work/out" "$samples" > "$work/log1" 2>&1 || { cat "$work/log1"; exit 1; }
listing > "$work/first"
if ! diff -u "$work/expected" "$work/first"; then
  echo "first run: tree differs from samples-expected-tree.txt"; cat "$work/log1"; exit 1
fi

# Every member of the first run is a byte copy of what the archive holds, so
# keep checksums to prove the second run replaced nothing.
(cd "$work/out" && cat "$work/first" | while read -r f; do cksum "$f"; done) > "$work/sums1"

"$convert" -o "$work/out" "$samples" > "$work/log2" 2>&1 || { cat "$work/log2"; exit 1; }
listing > "$work/second"
{ cat "$work/expected"
  sed 's|^\(.*/\)\{0,1\}\([^/]*\)$|\1_\2|' "$work/expected"
} | sort > "$work/expected2"
if ! diff -u "$work/expected2" "$work/second"; then
  echo "second run: expected an underscore copy of every file"; cat "$work/log2"; exit 1
fi
(cd "$work/out" && cat "$work/first" | while read -r f; do cksum "$f"; done) > "$work/sums2"
diff -u "$work/sums1" "$work/sums2"
echo "samples convert: ok"
