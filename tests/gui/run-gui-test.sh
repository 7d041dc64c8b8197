#!/usr/bin/env bash
# The dialog in a real window: runs the Windows build's norvane.exe under Wine
# on a virtual display and drives it from outside with gui_driver.exe (same
# Wine prefix). It converts a folder of samples (paused, then resumed), saves
# the log, aborts a paused job, converts a single file chosen in the file
# chooser, clears the log, and closes the window during a job. It checks the
# controls, the output tree, the log file's bytes, and that no window is left.
#
# Usage: tests/gui/run-gui-test.sh [WIN32_BUILD_DIR]   (default build/win32)
# Needs: wine, wine32 (i386), xvfb, xdotool, fonts-ipafont-gothic, imagemagick.
# Artefacts (screenshots, the saved logs, the driver's output) stay in
# WIN32_BUILD_DIR/gui-test/. Prints one PASS or FAIL line; exit 0 on PASS.
set -uo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$repo/build/win32}" && pwd)" || { echo "FAIL gui: no build folder"; exit 1; }
exe="$build/src/ui/win32/norvane.exe"
driver="$build/tests/gui/gui_driver.exe"
for file in "$exe" "$driver"; do
  [ -f "$file" ] || { echo "FAIL gui: $file is missing (build the win32 preset first)"; exit 1; }
done

out="$build/gui-test"
prefix="$build/gui-test-prefix"
drive="$out/drive"   # Wine's drive T:
shots="$out/screenshots"
rm -rf "$out" "$prefix"
mkdir -p "$drive/app" "$drive/input" "$drive/empty" "$shots"

export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8
unset WINESERVER

xvfb_pid=""
app_pid=""
step="setting up"

cleanup() {
  if [ -d "$prefix" ]; then wineserver -k >/dev/null 2>&1; fi
  if [ -n "$app_pid" ]; then wait "$app_pid" 2>/dev/null; fi
  # The prefix is made anew by every run; only the artefacts are kept.
  rm -rf "$prefix"
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
}
trap cleanup EXIT

shot_count=0
shot() {
  shot_count=$((shot_count + 1))
  import -window root "$shots/$(printf '%02d' "$shot_count")-$1.png" 2>/dev/null
}

fail() {
  echo "gui test failed while $step: $*"
  shot "failure"
  echo "FAIL gui: $step: $*"
  exit 1
}

# Polls a condition for up to $1 seconds (real conditions only).
wait_until() {
  local seconds="$1"; shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

drv() { wine "$driver" "$@" 2>/dev/null; }

# The bytes of UTF-8 lines as the saved log holds them: Shift-JIS, "\r\n".
sjis_lines() {
  local line
  for line in "$@"; do printf '%s\r\n' "$line"; done | iconv -f UTF-8 -t CP932
}

# "id:enabled" pairs against the driver's state listing.
expect_enabled() {
  local state pair
  state="$(drv state)" || fail "no state"
  for pair in "$@"; do
    grep -q "^${pair%%:*} ${pair##*:} " <<<"$state" ||
      fail "control ${pair%%:*} should be $([ "${pair##*:}" = 1 ] && echo enabled || echo disabled)"
  done
}

expect_text() {
  drv wait-text "$1" "$2" "${3:-60}" >"$out/driver.txt" || fail "$(cat "$out/driver.txt")"
}

idle_text="変換ボタンを押してファイルを選択して下さい"
running_text="変換しています"
unsupported_name="未対応ファイル.bin"
unsupported_line="対応していないファイルです(T:\\input\\$unsupported_name)"
abort_line="ユーザによる中断が発生しました"
log_file="$drive/app/norvane_log.txt"

# ---- The virtual display and the Wine prefix ----
step="starting the display"
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$out/display" 2>"$out/xvfb.log" &
xvfb_pid=$!
wait_until 20 test -s "$out/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$out/display")"

step="creating the Wine prefix"
wine wineboot --init >"$out/wineboot.log" 2>&1
wineserver -w
# Drive T: exists before the prefix's services start again, so that the
# shell's namespace knows it from the start.
ln -s "$drive" "$prefix/dosdevices/t:"
wineserver -p
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  printf '[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"Managed"="N"\r\n\r\n'
  printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
  printf '"ＭＳ Ｐゴシック"="IPAPGothic"\r\n"MS PGothic"="IPAPGothic"\r\n"MS UI Gothic"="IPAPGothic"\r\n'
  printf '"ＭＳ ゴシック"="IPAGothic"\r\n"MS Gothic"="IPAGothic"\r\n'
} | iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } >"$out/settings.reg"
wine regedit /S "$out/settings.reg" || fail "regedit failed"

# ---- The program and its inputs ----
cp "$exe" "$drive/app/norvane.exe"
cp "$repo"/samples/* "$drive/input/" 2>/dev/null
printf 'not a file of any game\n' >"$drive/input/$unsupported_name"
mkdir -p "$drive/input/サブ"
first_sample="$(cd "$repo/samples" && ls | head -n 1)"
[ -n "$first_sample" ] && cp "$repo/samples/$first_sample" "$drive/input/サブ/"
input_count="$(find "$drive/input" -type f | wc -l)"
(cd "$drive/input" && find . -type f -exec md5sum {} + | sort) >"$out/input.md5"

step="starting norvane.exe"
wine 'T:\app\norvane.exe' >"$out/norvane.out" 2>&1 &
app_pid=$!
drv find 60 >/dev/null || fail "the main window did not appear"

# ---- The window as laid out, in Japanese ----
step="checking the layout"
expect_text 1021 "$idle_text"
drv layout >"$out/layout.txt" || fail "layout differs: $(tr '\n' ';' <"$out/layout.txt")"
expect_enabled 1002:1 1027:1 1004:1 1007:1 1028:1 1020:1 1003:0 1011:1 1012:1 1013:1 1026:1
shot "idle"

# ---- Batch conversion of the sample folder, paused first ----
step="converting the sample folder"
drv send 1020 || fail "pause not handled"
drv post 1027 || fail "cannot post 1027"
drv choose-folder 'T:\input' >"$out/driver.txt" || fail "$(cat "$out/driver.txt")"
expect_text 1021 "$running_text"
expect_enabled 1002:0 1027:0 1004:0 1007:0 1028:0 1003:1 1020:1 1011:1 1012:1 1013:1 1026:1
# While a job runs these commands do nothing, even when they arrive.
drv send 1004 || fail "save log not handled"
drv send 1002 || fail "convert not answered (a chooser opened while running?)"
drv send 1027 || fail "batch convert not answered (a chooser opened while running?)"
[ ! -e "$log_file" ] || fail "the log was saved while a job ran"
shot "paused"
drv send 1020 || fail "resume not handled"
expect_text 1021 "$idle_text" 120
expect_text 1006 "$input_count/$input_count"
expect_enabled 1002:1 1027:1 1004:1 1007:1 1028:1 1003:0
shot "converted"

step="checking the output tree"
(cd "$drive/input" && find . -type f -exec md5sum {} + | sort) | cmp -s - "$out/input.md5" ||
  fail "the input folder changed"
(cd "$drive/app" && find . -type f | sort) >"$out/output-tree.txt"
while IFS= read -r input; do
  rel="${input#./}"
  dir="$(dirname "$rel")"; [ "$dir" = . ] && dir="" || dir="$dir/"
  base="$(basename "$rel")"
  case "$base" in
    *.aos|*.dpk)
      folder="$drive/app/$dir${base//./_}"
      [ -n "$(find "$folder" -type f 2>/dev/null | head -n 1)" ] || fail "nothing below ${folder#$drive/}"
      ;;
    *.abm|*.dbm|*.dwv)
      stem="${base%.*}"
      [ -n "$(find "$drive/app/convert/$dir" -maxdepth 1 -name "$stem*" 2>/dev/null | head -n 1)" ] ||
        fail "no output for $rel below convert/$dir"
      ;;
  esac
done < <(cd "$drive/input" && find . -type f | sort)
if grep -q "$unsupported_name" "$out/output-tree.txt"; then fail "the unsupported file was written"; fi

step="saving the log"
drv list >"$out/list-1.txt" || fail "cannot read the log"
grep -Fxq "$unsupported_line" "$out/list-1.txt" || fail "no log line for the unsupported file"
drv send 1004 || fail "save log not handled"
[ -f "$log_file" ] || fail "no log file"
# The samples convert without a failure, so the log holds the one line.
sjis_lines "$unsupported_line" >"$out/expected-log-1.txt"
cmp -s "$log_file" "$out/expected-log-1.txt" || fail "the saved log is not the expected bytes"
mapfile -t lines <"$out/list-1.txt"
[ "$(sjis_lines "${lines[@]}" | md5sum)" = "$(md5sum <"$log_file")" ] ||
  fail "the saved log differs from the list"
cp "$log_file" "$out/saved-log-1.txt"

# ---- Abort while paused, through the file chooser ----
step="aborting a paused job"
drv send 1020 || fail "pause not handled"
drv post 1002 || fail "cannot post 1002"
drv choose-file "T:\\input\\$unsupported_name" >"$out/driver.txt" || fail "$(cat "$out/driver.txt")"
expect_text 1021 "$running_text"
drv send 1003 || fail "abort not handled"
# Still paused: the abort waits for the resume.
expect_text 1021 "$running_text" 5
expect_text 1006 "0/1"
drv send 1020 || fail "resume not handled"
expect_text 1021 "$idle_text" 60
[ "$(drv list | head -n 1)" = "$abort_line" ] || fail "no abort notice on top of the log"
expect_text 1006 "0/1"

step="converting one chosen file"
drv post 1002 || fail "cannot post 1002"
drv choose-file "T:\\input\\$unsupported_name" >"$out/driver.txt" || fail "$(cat "$out/driver.txt")"
expect_text 1021 "$idle_text" 60
expect_text 1006 "1/1"
expect_text 1010 "T:\\input\\$unsupported_name"
drv list >"$out/list-2.txt" || fail "cannot read the log"
[ "$(head -n 2 "$out/list-2.txt" | tr '\n' '|')" = "$unsupported_line|$abort_line|" ] ||
  fail "unexpected newest lines: $(head -n 2 "$out/list-2.txt" | tr '\n' '|')"
drv send 1004 || fail "save log not handled"
# Newest first: the chosen file, the abort notice, the folder's line.
sjis_lines "$unsupported_line" "$abort_line" "$unsupported_line" >"$out/expected-log-2.txt"
cmp -s "$log_file" "$out/expected-log-2.txt" || fail "the saved log is not the expected bytes"
cp "$log_file" "$out/saved-log-2.txt"
shot "log"

# The options are read by the job itself, from its own thread, for every
# picture: all PNG at level 0 gives PNG files whose zlib streams say so.
step="converting a picture to PNG at level 0"
picture="$(cd "$drive/input" && ls *.abm 2>/dev/null | head -n 1)"
if [ -n "$picture" ]; then
  drv click 1012 || fail "cannot choose PNG"
  drv select 1026 0 || fail "cannot choose level 0"
  drv post 1002 || fail "cannot post 1002"
  drv choose-file "T:\\input\\$picture" >"$out/driver.txt" || fail "$(cat "$out/driver.txt")"
  expect_text 1021 "$idle_text" 60
  pngs="$(find "$drive/app/convert" -maxdepth 1 -name "${picture%.*}*.png" | sort)"
  [ -n "$pngs" ] || fail "no PNG for $picture"
  python3 - $pngs <<'PY' || fail "a PNG is not at compression level 0"
import struct, sys
for name in sys.argv[1:]:
    data = open(name, "rb").read()
    at = 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IDAT":
            # FLEVEL 0: the compressor was asked for its fastest level.
            sys.exit(0 if data[at + 9] >> 6 == 0 else 1)
        at += 12 + length
    sys.exit(1)
PY
  drv click 1011 || fail "cannot choose BMP"
  drv select 1026 9 || fail "cannot choose level 9"
  drv list | head -n 1 | grep -Fxq "$unsupported_line" || fail "converting $picture logged a failure"
fi

step="clearing the log"
drv send 1007 || fail "clear log not handled"
[ -z "$(drv list)" ] || fail "the log is not empty"
drv send 1004 || fail "save log not handled"
[ -f "$log_file" ] && [ ! -s "$log_file" ] || fail "an empty log should give an empty file"

step="answering a folder without files"
drv post 1027 || fail "cannot post 1027"
drv choose-folder 'T:\empty' >"$out/driver.txt" || fail "$(cat "$out/driver.txt")"
drv message 60 >"$out/message.txt" || fail "$(cat "$out/message.txt")"
grep -Fxq "エラー: ファイルが見つかりません(ディレクトリリスティング)" "$out/message.txt" ||
  fail "unexpected message: $(cat "$out/message.txt")"
expect_text 1021 "$idle_text"
expect_enabled 1028:1 1002:1

# ---- Closing during a paused job ----
step="closing during a job"
drv send 1020 || fail "pause not handled"
drv post 1027 || fail "cannot post 1027"
drv choose-folder 'T:\input' >"$out/driver.txt" || fail "$(cat "$out/driver.txt")"
expect_text 1021 "$running_text"
drv close || fail "cannot ask the window to close"
drv wait-gone 60 >/dev/null || fail "the window stays open"
wait "$app_pid"
status=$?
app_pid=""
[ "$status" -eq 0 ] || fail "norvane.exe ended with $status"
if xdotool search --name '^「NORVANE」' >/dev/null 2>&1; then fail "a window is left"; fi
shot "closed"

echo "PASS gui: window, conversion, pause/abort, log and close ($input_count inputs, screenshots in ${shots#$repo/})"
exit 0
