#!/bin/sh
# Checks that each Windows program carries the version record of the project's
# version, under its own file name, and the program icon in the usual sizes.
# It reads the resources back with the resource compiler, which decompiles an
# .exe's resource section.
# Usage: check_resources.sh WINDRES VERSION EXE...
set -eu
windres="$1"
version="$2"
shift 2
IFS=. read -r major minor patch <<EOF2
$version
EOF2
failures=0
for exe in "$@"; do
  name="$(basename "$exe")"
  text="$("$windres" -i "$exe" -O rc 2>&1)" || { echo "$name: cannot read its resources: $text"; failures=$((failures + 1)); continue; }
  # The texts to find, one per line: the record, its numbers and values, and
  # the group icon with its 16, 32 and 48 pixel images.
  missing=""
  while IFS= read -r wanted; do
    printf '%s\n' "$text" | grep -Fq -- "$wanted" || missing="$missing
  $wanted"
  done <<EOF2
1 VERSIONINFO
 FILEVERSION $major, $minor, $patch, 0
 PRODUCTVERSION $major, $minor, $patch, 0
VALUE "FileVersion", "$version"
VALUE "ProductVersion", "$version"
VALUE "OriginalFilename", "$name"
VALUE "ProductName", "NORVANE conversion tool"
1 14 /* RT_GROUP_ICON */
"\020\020\000\000", 1, 32,
"\040\040\000\000", 1, 32,
"\060\060\000\000", 1, 32,
EOF2
  if [ -n "$missing" ]; then
    echo "$name: the resources lack:$missing"
    failures=$((failures + 1))
  else
    echo "$name: version $version and icon present"
  fi
done
[ "$failures" -eq 0 ]
