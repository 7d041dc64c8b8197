#!/usr/bin/env bash
# The Windows download as a user gets it: unpacks the zip that
# scripts/package-win32.sh wrote into a fresh folder and runs the programs
# from there under a Wine prefix made for this run alone: every
# norvane-*.exe with --version, norvane-convert.exe over samples/ (the tree of
# samples-expected-tree.txt, twice, nothing replaced), and norvane.exe started
# on a virtual display, found idle and closed. It also checks what the zip
# holds: exactly the programs the build makes, the guide as UTF-8 with a
# byte-order mark and "\r\n" lines, the licence texts, and every program's
# version record and icon.
#
# Usage: tests/package/run-package-test.sh ZIP [WIN32_BUILD_DIR]   (default build/win32)
# Needs: unzip, wine, wine32 (i386), xvfb, and the win32 build's gui_driver.exe
# to find and close the window. Prints one PASS or FAIL line; exit 0 on PASS.
set -uo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
zip="${1:-}"
[ -f "$zip" ] || { echo "FAIL package: no zip given (usage: $0 ZIP [WIN32_BUILD_DIR])"; exit 1; }
zip="$(cd "$(dirname "$zip")" && pwd)/$(basename "$zip")"
build="$(cd "${2:-$repo/build/win32}" && pwd)" || { echo "FAIL package: no build folder"; exit 1; }
driver="$build/tests/gui/gui_driver.exe"
[ -f "$driver" ] || { echo "FAIL package: $driver is missing (build the win32 preset first)"; exit 1; }
windres="$(sed -n 's/^set(CMAKE_RC_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeRCCompiler.cmake 2>/dev/null | head -n 1)"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ -n "$windres" ] && [ -n "$version" ] || { echo "FAIL package: $build is not a configured win32 build"; exit 1; }

work="$(mktemp -d)"
prefix="$work/wine-prefix"
xvfb_pid=""
app_pid=""
step="unpacking"

cleanup() {
  if [ -d "$prefix" ]; then WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1; fi
  if [ -n "$app_pid" ]; then wait "$app_pid" 2>/dev/null; fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "package test failed while $step: $*"
  echo "FAIL package: $step: $*"
  exit 1
}

# ---- What the zip holds ----
name="$(basename "$zip" .zip)"
[ "$name" = "norvane-$version-win32" ] || fail "the zip is named $name.zip, not norvane-$version-win32.zip"
mkdir "$work/unpacked"
unzip -q "$zip" -d "$work/unpacked" || fail "unzip failed"
[ "$(ls -A "$work/unpacked")" = "$name" ] || fail "the zip holds more than the folder $name: $(ls -A "$work/unpacked" | tr '\n' ' ')"
top="$work/unpacked/$name"

step="checking the contents"
# The programs the build makes: the dialog and the norvane-* targets of src/
# (a program left behind by an earlier configuration does not count).
{
  echo norvane.exe
  grep -F "$build/src/" "$build/CMakeFiles/TargetDirectories.txt" |
    sed -n 's|.*/CMakeFiles/\(norvane-[^/]*\)\.dir$|\1.exe|p'
} | LC_ALL=C sort -u >"$work/built"
grep -qx norvane-convert.exe "$work/built" || fail "the build in $build makes no norvane-convert.exe"
{
  cat "$work/built"
  printf '%s\n' README-ja.txt licenses/libdeflate.txt licenses/libpng.txt licenses/mingw-w64.txt licenses/zlib.txt
  [ -n "$(ls "$repo"/LICENSE* "$repo"/COPYING* 2>/dev/null)" ] && echo licenses/norvane.txt
} | LC_ALL=C sort >"$work/expected"
(cd "$top" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$work/unpacked.txt"
diff -u "$work/expected" "$work/unpacked.txt" >"$work/contents.diff" ||
  fail "the files differ from the expected ones: $(tr '\n' ' ' <"$work/contents.diff")"

guide="$top/README-ja.txt"
[ "$(head -c 3 "$guide" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "the guide has no UTF-8 byte-order mark"
iconv -f UTF-8 -t UTF-8 "$guide" >/dev/null 2>&1 || fail "the guide is not UTF-8"
[ "$(tr -cd '\n' <"$guide" | wc -c)" -eq "$(grep -c $'\r$' "$guide")" ] || fail "a line of the guide does not end in \\r\\n"
grep -q "バージョン $version" "$guide" || fail "the guide does not name version $version"
if grep -q '@VERSION@' "$guide"; then fail "the guide still holds @VERSION@"; fi
for pair in "zlib.txt:Jean-loup Gailly" "libpng.txt:PNG Reference Library" "libdeflate.txt:Eric Biggers" \
  "mingw-w64.txt:winpthreads"; do
  grep -q "${pair#*:}" "$top/licenses/${pair%%:*}" || fail "licenses/${pair%%:*} does not read as its licence"
done

step="checking the resources"
mapfile -t programs < <(sed "s|^|$top/|" "$work/built")
sh "$repo/tests/package/check_resources.sh" "$windres" "$version" "${programs[@]}" >"$work/resources.txt" ||
  fail "$(tr '\n' ' ' <"$work/resources.txt")"

# ---- The programs, on a Wine prefix of their own ----
# The display comes first: the desktop process that Wine starts with the
# first program keeps the display it found.
step="starting the display"
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
deadline=$((SECONDS + 20))
until [ -s "$work/display" ]; do
  [ "$SECONDS" -lt "$deadline" ] || fail "Xvfb did not start"
  sleep 0.05
done
export DISPLAY=":$(head -n 1 "$work/display")"

step="creating a clean Wine prefix"
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WINESERVER
wine wineboot --init </dev/null >"$work/wineboot.log" 2>&1
wineserver -w
[ -f "$prefix/system.reg" ] || fail "wineboot made no prefix: $(tail -n 3 "$work/wineboot.log")"
# The server and the services that Wine starts keep the descriptors they
# were started with: never a pipe that this script reads to its end.
wineserver -p </dev/null >/dev/null 2>&1

step="asking each program its version"
while IFS= read -r program; do
  case "$program" in norvane.exe) continue ;; esac
  wine "$top/$program" --version </dev/null >"$work/version.txt" 2>&1
  said="$(tr -d '\r' <"$work/version.txt")"
  [ "$said" = "${program%.exe} $version" ] || fail "$program --version says \"$said\""
done <"$work/built"

step="converting the samples from the unpacked folder"
sh "$repo/tests/formats/protocol/samples_convert_test.sh" "$repo/samples" wine "$top/norvane-convert.exe" \
  >"$work/samples.txt" 2>&1 || fail "$(tail -n 20 "$work/samples.txt" | tr '\n' ' ')"

step="starting norvane.exe from the unpacked folder"
cp "$driver" "$work/gui_driver.exe"
drv() { wine "$work/gui_driver.exe" "$@" 2>/dev/null; }
wine "$top/norvane.exe" >"$work/norvane.out" 2>&1 &
app_pid=$!
drv find 60 >/dev/null || fail "the main window did not appear"
drv wait-text 1021 "変換ボタンを押してファイルを選択して下さい" 60 >"$work/driver.txt" ||
  fail "the window is not idle: $(cat "$work/driver.txt")"

step="closing norvane.exe"
drv close || fail "cannot ask the window to close"
drv wait-gone 60 >/dev/null || fail "the window stays open"
wait "$app_pid"
status=$?
app_pid=""
[ "$status" -eq 0 ] || fail "norvane.exe ended with $status"
# Started and closed without a job, it wrote nothing beside itself.
(cd "$top" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) | cmp -s - "$work/unpacked.txt" ||
  fail "files appeared beside norvane.exe"

echo "PASS package: $name.zip unpacks and runs on a clean Wine prefix ($(tr '\n' ' ' <"$work/built"| sed 's/ $//'))"
exit 0
