#!/usr/bin/env bash
# Writes the Windows download: norvane-<version>-win32.zip, a folder with the
# programs (norvane.exe, norvane-convert.exe and every other norvane-*.exe
# the build makes), the Japanese guide README-ja.txt and the licence texts of
# the libraries linked into them. It installs what is missing, builds the
# Windows libraries when they are missing and the win32 preset, so one command
# on Debian 12 makes the zip.
#
# Usage: scripts/package-win32.sh [OUTDIR]   (default build/dist)
# Prints the zip's path on the last line.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
outdir="${1:-$repo/build/dist}"
jobs="${NORVANE_JOBS:-4}"
triple=i686-w64-mingw32
prefix="${NORVANE_DEPS_PREFIX:-${HOME}/.cache/norvane/deps/${triple}}"
build="$repo/build/win32"

log() { printf 'package-win32: %s\n' "$*" >&2; }
die() { log "$*"; exit 1; }

"$repo/scripts/install-deps.sh" package
# A cache made before libdeflate was linked lacks it.
if [ ! -f "$prefix/.stamp" ] || ! grep -q 'libdeflate ' "$prefix/.stamp"; then
  log "building the Windows libraries first"
  "$repo/scripts/build-win32-deps.sh"
fi

# The programs: the dialog and every target of src/ named norvane-*, so that
# a new command-line program joins the zip without an edit here.
(cd "$repo" && cmake --preset win32 >/dev/null)
targets=(norvane_app)
while IFS= read -r folder; do
  if [[ "$folder" == "$build/src/"*/CMakeFiles/norvane-*.dir ]]; then
    folder="${folder##*/}"
    targets+=("${folder%.dir}")
  fi
done < <(LC_ALL=C sort -u "$build/CMakeFiles/TargetDirectories.txt")
log "building ${targets[*]}"
(cd "$repo" && cmake --build --preset win32 -j "$jobs" --target "${targets[@]}" >/dev/null)

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || die "no project version in $build/CMakeCache.txt"
name="norvane-${version}-win32"

mkdir -p "$outdir"
outdir="$(cd "$outdir" && pwd)"
work="$(mktemp -d "$outdir/.${name}.XXXXXX")"
trap 'rm -rf "$work"' EXIT
stage="$work/$name"
mkdir -p "$stage/licenses"

for target in "${targets[@]}"; do
  exe_name="$target"
  [ "$target" = norvane_app ] && exe_name=norvane
  found="$(find "$build/src" -name "$exe_name.exe" -type f)"
  [ "$(printf '%s\n' "$found" | grep -c .)" -eq 1 ] || die "cannot find one $exe_name.exe below $build/src"
  cp "$found" "$stage/$exe_name.exe"
done

# Windows' Notepad before 2018 shows a text without "\r\n" on one line, and
# reads UTF-8 only with a byte-order mark.
windows_text() { { printf '\xef\xbb\xbf'; sed -e 's/\r$//' -e 's/$/\r/' "$1"; } >"$2"; }
sed "s/@VERSION@/$version/g" "$repo/docs/README-ja.txt" >"$work/README-ja.txt"
windows_text "$work/README-ja.txt" "$stage/README-ja.txt"

# The licence texts of the libraries in the programs, of the versions linked:
# Debian's copyright file when the installed package is the version the
# Windows libraries were built from, else the notice in the built header
# (or, with no patterns, the whole file named: libdeflate's header holds no
# licence, so its build keeps the source package's copyright file).
stamp="$(cat "$prefix/.stamp")"
built_version() { sed -n "s/.*\\b$1 \\([^;]*\\);.*/\\1/p" <<<"$stamp"; }
licence() {
  local package="$1" built="$2" header="$3" from="$4" to="$5" out="$6" installed
  # One line per installed architecture; they agree when all are the same.
  installed="$(dpkg-query -W -f '${Version}\n' "$package" 2>/dev/null | sort -u || true)"
  if [ -n "$built" ] && [ "$installed" = "$built" ] && [ -f "/usr/share/doc/$package/copyright" ]; then
    cp "/usr/share/doc/$package/copyright" "$work/licence"
  else
    log "$package $built is not installed; taking its licence from $(basename "$header")"
    if [ -z "$from" ]; then
      cp "$header" "$work/licence"
    else
      sed -n "/$from/,/$to/{p;/$to/q}" "$header" >"$work/licence"
    fi
  fi
  [ -s "$work/licence" ] || die "no licence text for $package"
  windows_text "$work/licence" "$stage/licenses/$out"
}
licence zlib1g "$(built_version zlib)" "$prefix/include/zlib.h" '^\/\* zlib.h' '^\*\/' zlib.txt
licence libpng16-16 "$(built_version libpng)" "$prefix/include/png.h" \
  'COPYRIGHT NOTICE, DISCLAIMER' 'the possibility of such damage' libpng.txt
licence libdeflate0 "$(built_version libdeflate)" "$prefix/share/doc/libdeflate/copyright" '' '' \
  libdeflate.txt
# The mingw-w64 runtime and its thread library, linked statically, come from
# the cross compiler's own package.
runtime_copyright="/usr/share/doc/mingw-w64-${triple%%-*}-dev/copyright"
[ -f "$runtime_copyright" ] || runtime_copyright=/usr/share/doc/mingw-w64-common/copyright
[ -f "$runtime_copyright" ] || die "no licence text for the mingw-w64 runtime"
windows_text "$runtime_copyright" "$stage/licenses/mingw-w64.txt"
for own in "$repo"/LICENSE* "$repo"/COPYING*; do
  [ -f "$own" ] && windows_text "$own" "$stage/licenses/norvane.txt"
done

# Written beside the final name and renamed, so that a failed run leaves no
# cut zip; a zip of the same version from an earlier run is replaced.
(cd "$work" && find "$name" -print | LC_ALL=C sort | zip -q -X -D "$work/$name.zip" -@)
mv -f "$work/$name.zip" "$outdir/$name.zip"
log "wrote $outdir/$name.zip ($(du -k "$outdir/$name.zip" | cut -f1) KiB)"
printf '%s\n' "$outdir/$name.zip"
