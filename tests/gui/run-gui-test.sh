#!/usr/bin/env bash
# The dialog in a real window: runs the Windows build's norvane.exe under Wine
# on a virtual 1366x768 display and drives it from outside with
# gui_driver.exe (same Wine prefix). It checks that the window fits the work
# area at 96, 120 and 144 dpi (the window inside the work area, every control
# inside the window, the smallest window inside the screen less a task bar)
# and keeps every control in sight when resized; that Tab follows the screen;
# converts a folder of samples, saves the log, chooses an output folder,
# pauses one large archive and aborts it while paused (the keyboard focus
# during and after the job, the options disabled meanwhile, the counter where
# it stopped), converts files and folders dropped on the window, scrolls to a
# long log line and copies lines with Ctrl+C, saves a log holding a name
# outside Shift-JIS, answers a folder of subfolders only with a hint,
# restarts to find its settings and its place again (and a place off the
# screen moved back in) while opening a path given on the command line,
# follows a DPI change, closes the window during a job, and starts at 192
# dpi. It checks the controls, the output trees, the log files' bytes, and
# that no window is left.
#
# Drops are simulated: the driver sends WM_DROPFILES with a DROPFILES block
# it places in the program's memory (a real X drag needs a drag source and a
# window manager). Keys are posted to the focused control, where the
# program's message loop handles them as it does typed ones; the clicks that
# select log lines and Ctrl+C are real X input (xdotool).
#
# Usage: tests/gui/run-gui-test.sh [WIN32_BUILD_DIR]   (default build/win32)
# Needs: wine, wine32 (i386), xvfb, xdotool, x11-utils, fonts-ipafont-gothic,
# imagemagick.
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
mkdir -p "$drive/app" "$drive/input" "$drive/empty" "$drive/out" "$drive/big" "$drive/dropped" \
  "$drive/folders/one" "$drive/folders/two" "$shots"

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
  local name rect
  name="$shots/$(printf '%02d' "$shot_count")-$1.png"
  # The window alone when it is there, else the whole screen.
  if rect="$(drv rect 2>/dev/null)" && [ -n "$rect" ]; then
    read -r x y w h _ <<<"$rect"
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$name" 2>/dev/null && return
  fi
  import -window root "$name" 2>/dev/null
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
pause_label="一時停止(&P)"
resume_label="再開(&P)"
running_text="変換しています"
paused_text="一時停止しています"
stopped_text="変換を中止しました"
done_text="変換が完了しました"
# The status after a job that logged $1 lines.
done_with() { printf '%s(ログ%s行)' "$done_text" "$1"; }
foreign_name="naïve한글.bin"
# A name far wider than the log.
long_name="長い名前-$(printf 'a-very-long-name%.0s' $(seq 1 12)).bin"
big_members=6001
unsupported_name="未対応ファイル.bin"
unsupported_line="対応していないファイルです(T:\\input\\$unsupported_name)"
abort_line="ユーザによる中断が発生しました"
log_file="$drive/app/norvane_log.txt"
out_log="$drive/out/norvane_log.txt"
hint_message="エラー: ファイルが見つかりません(ディレクトリリスティング)
下位フォルダのファイルも変換するには「下位フォルダを含む」にチェックを入れて下さい"
# Every control's place on the screen, in the order Tab takes them while no
# job runs (中止, 一時停止 and, with 全てBMP, the PNG level are disabled;
# the radio buttons are one stop).
idle_tabs="1027 1011 1028 1030 1031 1032 1014 1004 1007 1002"
# Wine names the user's folder after the Unix user.
settings_file="$prefix/drive_c/users/$(id -un)/AppData/Roaming/norvane/norvane.ini"

# The window's DPI for the programs started from now on (Wine's LogPixels).
# Wine's desktop process keeps the DPI it started with, so the prefix's
# processes start again (no program of ours runs at this point).
set_dpi() {
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1 ||
    fail "cannot set the DPI to $1"
  wineserver -k
  wineserver -w
  wineserver -p
}

# Starts norvane.exe, with the paths given as its command line.
start_app() {
  wine 'T:\app\norvane.exe' "$@" >>"$out/norvane.out" 2>&1 &
  app_pid=$!
  drv find 60 >/dev/null || fail "the main window did not appear"
}

# Closes the idle window and waits for the program's end.
close_app() {
  drv close || fail "cannot ask the window to close"
  drv wait-gone 60 >/dev/null || fail "the window stays open"
  wait "$app_pid"
  local status=$?
  app_pid=""
  [ "$status" -eq 0 ] || fail "norvane.exe ended with $status"
}

expect_focus() {
  local focus
  focus="$(drv focus)"
  [ "$focus" = "$1" ] || fail "the focus is on $focus, not on $1"
}

selected_is() { [ "$(drv selected)" = "$1" ]; }
clipboard_is() {
  drv clipboard >"$out/clipboard.txt"
  cmp -s "$out/clipboard.txt" "$1"
}

expect_layout() {
  drv layout >"$out/layout.txt" || fail "$1: $(tr '\n' ';' <"$out/layout.txt")"
}

# The window as it opens at $1 dpi, with no place kept: inside the work
# area with every control in it; at its smallest inside a 1366x768 screen
# less a task bar (48 pixels at 100 %, Windows 11's), every control still
# whole; as large as the screen, the log taller. Then back as it was.
check_window_at() {
  local dpi="$1" x y width height shown bar
  read -r x y width height shown _ <<<"$(drv rect)"
  [ "$shown" = "$dpi" ] || fail "the window's DPI is $shown, not $dpi"
  expect_layout "the layout at $dpi dpi"
  drv fits >"$out/fits.txt" || fail "at $dpi dpi: $(cat "$out/fits.txt")"
  shot "opened-${dpi}dpi"
  read -r min_width min_height _ <<<"$(drv resize 1 1)"
  bar=$((48 * dpi / 96))
  [ "$min_width" -le 1366 ] && [ "$min_height" -le $((768 - bar)) ] ||
    fail "the smallest window is ${min_width}x$min_height at $dpi dpi"
  expect_layout "the layout of the smallest window at $dpi dpi"
  read -r _ _ _ small_log <<<"$(drv control 1014)"
  shot "smallest-${dpi}dpi"
  drv place 0 0 1366 768 >/dev/null || fail "cannot make the window as large as the screen"
  expect_layout "the layout of a window as large as the screen at $dpi dpi"
  read -r _ _ _ large_log <<<"$(drv control 1014)"
  [ "$large_log" -gt "$small_log" ] || fail "the log stays $small_log high in a larger window"
  drv place "$x" "$y" "$width" "$height" >/dev/null || fail "cannot put the window back"
}

# ---- The virtual display and the Wine prefix ----
step="starting the display"
# The screen of a common laptop.
Xvfb -displayfd 5 -screen 0 1366x768x24 -nolisten tcp 5>"$out/display" 2>"$out/xvfb.log" &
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
printf 'not a file of any game\n' >"$drive/dropped/$foreign_name"
printf 'not a file of any game\n' >"$drive/dropped/$long_name"
printf 'not a file of any game\n' >"$drive/folders/one/inside.bin"
# One large archive: a DPK of many small members, which takes a while to
# convert ("PA", the member count, the archive size, 20-byte entries of a
# 16-byte name and a size, then the data).
python3 - "$drive/big/big.dpk" "$big_members" <<'PY' || fail "cannot write the large archive"
import struct, sys
count = int(sys.argv[2])
data = [bytes([i % 251]) * 512 for i in range(count)]
head = 8 + 20 * count
entries = b"".join(struct.pack("<16sI", b"m%05d.dat" % i, len(d)) for i, d in enumerate(data))
with open(sys.argv[1], "wb") as f:
    f.write(b"PA" + struct.pack("<HI", count, head + sum(map(len, data))) + entries + b"".join(data))
PY

step="starting norvane.exe"
: >"$out/norvane.out"
set_dpi 96
start_app

# ---- The window as laid out, in Japanese ----
step="checking the window at 96 dpi"
expect_text 1021 "$idle_text"
check_window_at 96
# The PNG level only counts when some picture may become a PNG.
expect_enabled 1002:1 1027:1 1004:1 1007:1 1028:1 1020:0 1003:0 1011:1 1012:1 1013:1 1026:0 1044:0 \
  1030:1 1031:1 1032:1
expect_text 1029 'T:\app\'
[ "$(drv tips)" = 4 ] || fail "the path texts have no tooltips"
# The program's icon in the caption and the task bar: Wine hands the
# window's icons to X, in both sizes.
window_id="$(xdotool search --name '^「NORVANE」' | head -n 1)"
icons="$(xprop -id "$window_id" _NET_WM_ICON 2>/dev/null | grep -c 'Icon (')"
[ "$icons" -ge 2 ] || fail "the window has no icon"

step="following the screen with Tab"
expect_focus 1002
tabs="$(drv tabs)" || fail "$tabs"
[ "$tabs" = "$idle_tabs" ] || fail "Tab takes $tabs, not $idle_tabs"
# A pause without a job does nothing.
drv send 1020 || fail "pause not handled"
expect_enabled 1020:0
grep -q '^1020 0 0 ' <<<"$(drv state)" || fail "一時停止 is checked without a job"

# ---- Batch conversion of the sample folder ----
step="converting the sample folder"
drv post 1027 || fail "cannot post 1027"
drv choose-folder 'T:\input' >"$out/driver.txt" || fail "$(cat "$out/driver.txt")"
expect_text 1021 "$(done_with 1)" 120
expect_text 1006 "$input_count/$input_count"
expect_enabled 1002:1 1027:1 1004:1 1007:1 1028:1 1003:0 1020:0 1011:1 1026:0
expect_focus 1002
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
expect_text 1021 "ログを保存しました: T:\app\norvane_log.txt"
# The samples convert without a failure, so the log holds the one line.
sjis_lines "$unsupported_line" >"$out/expected-log-1.txt"
cmp -s "$log_file" "$out/expected-log-1.txt" || fail "the saved log is not the expected bytes"
mapfile -t lines <"$out/list-1.txt"
[ "$(sjis_lines "${lines[@]}" | md5sum)" = "$(md5sum <"$log_file")" ] ||
  fail "the saved log differs from the list"
cp "$log_file" "$out/saved-log-1.txt"

# ---- An output folder of the user's choice ----
step="choosing the output folder"
drv post 1030 || fail "cannot post 1030"
drv choose-folder 'T:\out' >"$out/driver.txt" || fail "$(cat "$out/driver.txt")"
expect_text 1029 'T:\out\'

# ---- One large archive: paused, the keyboard, aborted ----
step="pausing a large archive"
drv post 1002 || fail "cannot post 1002"
# The chooser's filters name what they show, and nothing is opened for
# writing, so there is no read-only box.
drv file-filters >"$out/filters.txt" || fail "$(cat "$out/filters.txt")"
printf '%s\n' "NORVANEのファイル (*.aos;*.dpk;*.abm;*.dbm;*.dwv)" "すべてのファイル (*.*)" "no read-only box" |
  cmp -s - "$out/filters.txt" || fail "the chooser offers: $(tr '\n' ';' <"$out/filters.txt")"
drv choose-file 'T:\big\big.dpk' >"$out/driver.txt" || fail "$(cat "$out/driver.txt")"
drv send 1020 || fail "pause not handled"
expect_text 1021 "$paused_text"
expect_text 1020 "$resume_label"
# The options are the job's while it runs.
expect_enabled 1002:0 1027:0 1004:0 1007:0 1028:0 1030:0 1031:0 1003:1 1020:1 1011:0 1012:0 1013:0 \
  1026:0 1044:0
# While a job runs these commands do nothing, even when they arrive, and a
# drop is ignored.
drv send 1004 || fail "save log not handled"
drv send 1002 || fail "convert not answered (a chooser opened while running?)"
drv send 1027 || fail "batch convert not answered (a chooser opened while running?)"
drv drop "T:\\input\\$unsupported_name" || fail "drop not answered"
[ ! -e "$out_log" ] || fail "the log was saved while a job ran"
shot "paused"

step="moving the focus during a job"
expect_focus 1003
# Tab goes round the controls and comes back to 中止, passing 一時停止.
visited=""
for _ in $(seq 1 40); do
  drv key tab || fail "tab not handled"
  focus="$(drv focus)"
  visited="$visited $focus"
  [ "$focus" = 1003 ] && break
done
[ "$focus" = 1003 ] || fail "tab never comes back to 中止 (visited$visited)"
grep -qw 1020 <<<"$visited" || fail "tab never reaches 一時停止 (visited$visited)"

step="aborting a paused archive"
drv send 1003 || fail "abort not handled"
# Stopped without a resume; the counter says the one file was not done.
expect_text 1021 "$stopped_text" 60
[ "$(drv list | head -n 1)" = "$abort_line" ] || fail "no abort notice on top of the log"
expect_text 1006 "0/1"
expect_text 1020 "$pause_label"
written="$(find "$drive/out/big_dpk" -type f 2>/dev/null | wc -l)"
[ "$written" -lt "$big_members" ] || fail "the aborted archive was written whole ($written members)"
[ -z "$(find "$drive/app" -path '*big_dpk*' | head -n 1)" ] || fail "output beside the program"
expect_enabled 1002:1 1020:0 1003:0 1011:1 1012:1 1013:1 1026:0
expect_focus 1002
shot "aborted"

# ---- Enter converts after a job ----
step="converting one file with Enter"
drv key enter || fail "enter not handled"
drv choose-file "T:\\input\\$unsupported_name" >"$out/driver.txt" || fail "$(cat "$out/driver.txt")"
expect_text 1021 "$(done_with 1)" 60
expect_text 1006 "1/1"
expect_text 1010 "T:\\input\\$unsupported_name"
drv list >"$out/list-2.txt" || fail "cannot read the log"
[ "$(head -n 2 "$out/list-2.txt" | tr '\n' '|')" = "$unsupported_line|$abort_line|" ] ||
  fail "unexpected newest lines: $(head -n 2 "$out/list-2.txt" | tr '\n' '|')"
drv send 1004 || fail "save log not handled"
expect_text 1021 'ログを保存しました: T:\out\norvane_log.txt'
# Newest first: the chosen file, the abort notice, the folder's line; all
# Shift-JIS, so the file is too.
sjis_lines "$unsupported_line" "$abort_line" "$unsupported_line" >"$out/expected-log-2.txt"
cmp -s "$out_log" "$out/expected-log-2.txt" || fail "the saved log is not the expected bytes"
cp "$out_log" "$out/saved-log-2.txt"

# ---- Drops: a file whose name Shift-JIS cannot hold, then a folder ----
step="dropping a file"
drv drop "T:\\dropped\\$foreign_name" || fail "drop not handled"
expect_text 1021 "$(done_with 1)" 60
foreign_line="対応していないファイルです(T:\\dropped\\$foreign_name)"
[ "$(drv list | head -n 1)" = "$foreign_line" ] || fail "no log line for the dropped file"

step="saving a log with a name outside Shift-JIS"
drv send 1004 || fail "save log not handled"
expect_text 1021 'ログを保存しました: T:\out\norvane_log_1.txt'
cmp -s "$out_log" "$out/expected-log-2.txt" || fail "the earlier log was replaced"
drv list >"$out/list-3.txt" || fail "cannot read the log"
mapfile -t lines <"$out/list-3.txt"
{ printf '\xef\xbb\xbf'; printf '%s\r\n' "${lines[@]}"; } >"$out/expected-log-3.txt"
cmp -s "$drive/out/norvane_log_1.txt" "$out/expected-log-3.txt" ||
  fail "the log is not UTF-8 with a byte-order mark holding every name"
# Read back as a user's editor would: the name is there as it was.
grep -Fq "$foreign_name" "$drive/out/norvane_log_1.txt" || fail "the name is lost in the saved log"
cp "$drive/out/norvane_log_1.txt" "$out/saved-log-3.txt"

step="scrolling to the end of a long log line"
drv drop "T:\\dropped\\$long_name" || fail "drop not handled"
expect_text 1021 "$(done_with 1)" 60
long_line="対応していないファイルです(T:\\dropped\\$long_name)"
[ "$(drv list | head -n 1)" = "$long_line" ] || fail "no log line for the long name"
read -r extent list_width <<<"$(drv extent)"
[ "$extent" -gt "$list_width" ] || fail "the log scrolls $extent pixels sideways, in a list $list_width wide"

step="copying log lines"
drv list >"$out/list-copy.txt" || fail "cannot read the log"
# A click on the first line and a shift-click on the second select both;
# real keys, to the window the clicks gave the focus.
read -r x y <<<"$(drv line-point 0)"
xdotool mousemove "$x" "$y" click 1
read -r x y <<<"$(drv line-point 1)"
xdotool mousemove "$x" "$y" keydown shift click 1 keyup shift
wait_until 10 selected_is "0 1" || fail "the lines selected are $(drv selected), not 0 1"
xdotool key ctrl+c
head -n 2 "$out/list-copy.txt" >"$out/copy-expected.txt"
wait_until 10 clipboard_is "$out/copy-expected.txt" || fail "the clipboard holds: $(drv clipboard)"
xdotool key ctrl+a
wait_until 10 selected_is "$(seq -s ' ' 0 $(($(wc -l <"$out/list-copy.txt") - 1)))" ||
  fail "Ctrl+A selected $(drv selected)"
xdotool key ctrl+c
wait_until 10 clipboard_is "$out/list-copy.txt" || fail "Ctrl+A, Ctrl+C copied: $(drv clipboard)"
xdotool mousemove 0 0
shot "copied"

step="dropping a folder"
drv drop 'T:\input' || fail "drop not handled"
expect_text 1021 "$(done_with 1)" 120
expect_text 1006 "$input_count/$input_count"
for archive in $(cd "$drive/input" && ls *.aos *.dpk 2>/dev/null); do
  [ -n "$(find "$drive/out/${archive//./_}" -type f 2>/dev/null | head -n 1)" ] ||
    fail "nothing below out/${archive//./_} after the folder drop"
done
shot "dropped"

# The options are read by the job itself, from its own thread, for every
# picture: all PNG at level 0 gives PNG files whose zlib streams say so.
step="converting a picture to PNG at level 0"
picture="$(cd "$drive/input" && ls *.abm 2>/dev/null | head -n 1)"
if [ -n "$picture" ]; then
  drv click 1012 || fail "cannot choose PNG"
  expect_enabled 1026:1 1044:1
  drv select 1026 0 || fail "cannot choose level 0"
  drv post 1002 || fail "cannot post 1002"
  drv choose-file "T:\\input\\$picture" >"$out/driver.txt" || fail "$(cat "$out/driver.txt")"
  expect_text 1021 "$done_text" 60
  pngs="$(find "$drive/out/convert" -maxdepth 1 -name "${picture%.*}*.png" | sort)"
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
  expect_enabled 1026:0 1044:0
  drv select 1026 9 || fail "cannot choose level 9"
  drv list | head -n 1 | grep -Fxq "$unsupported_line" || fail "converting $picture logged a failure"
fi

step="clearing the log"
drv send 1007 || fail "clear log not handled"
[ -z "$(drv list)" ] || fail "the log is not empty"
drv send 1004 || fail "save log not handled"
[ -f "$drive/out/norvane_log_2.txt" ] && [ ! -s "$drive/out/norvane_log_2.txt" ] ||
  fail "an empty log should give an empty file"

step="answering a folder without files"
drv post 1027 || fail "cannot post 1027"
drv choose-folder 'T:\empty' >"$out/driver.txt" || fail "$(cat "$out/driver.txt")"
drv message 60 >"$out/message.txt" || fail "$(cat "$out/message.txt")"
grep -Fxq "エラー: ファイルが見つかりません(ディレクトリリスティング)" "$out/message.txt" ||
  fail "unexpected message: $(cat "$out/message.txt")"
expect_text 1021 "$idle_text"
expect_enabled 1028:1 1002:1

step="answering a folder of subfolders only"
drv click 1028 || fail "cannot untick 1028"
drv post 1027 || fail "cannot post 1027"
drv choose-folder 'T:\folders' >"$out/driver.txt" || fail "$(cat "$out/driver.txt")"
drv message 60 >"$out/message.txt" || fail "$(cat "$out/message.txt")"
# The message's lines end in "\r\n".
[ "$(tr -d '\r' <"$out/message.txt")" = "$hint_message" ] || fail "unexpected message: $(cat "$out/message.txt")"
expect_text 1021 "$idle_text"
drv click 1028 || fail "cannot tick 1028"

# ---- Settings kept across a restart ----
step="keeping the settings"
drv click 1013 || fail "cannot choose PNG for alpha"
drv select 1026 3 || fail "cannot choose level 3"
drv click 1028 || fail "cannot untick 1028"
# A place of the user's own, which the next start takes again.
drv place 40 30 1000 600 >/dev/null || fail "cannot place the window"
close_app
[ -f "$settings_file" ] || fail "no settings file at ${settings_file#$prefix/}"
grep -q '^WindowPlace=0,0,1366,768,40,30,1040,630,96,0' "$settings_file" ||
  fail "the window's place was not kept: $(grep WindowPlace "$settings_file")"
# Started with a path, as when a file is dropped on the program's icon: it
# converts as a drop on the window would.
start_app "T:\\dropped\\$foreign_name"
expect_text 1021 "$(done_with 1)" 60
[ "$(drv list | head -n 1)" = "$foreign_line" ] || fail "the path of the command line was not converted"
read -r x y width height _ <<<"$(drv rect)"
[ "$x $y $width $height" = "40 30 1000 600" ] || fail "the window opened at $x,$y ${width}x$height"
state="$(drv state)"
grep -q '^1013 1 1 ' <<<"$state" || fail "the picture format was not kept"
grep -q '^1026 1 - 3$' <<<"$state" || fail "the PNG level was not kept"
grep -q '^1028 1 0 ' <<<"$state" || fail "下位フォルダを含む was not kept"
expect_text 1029 'T:\out\'
drv click 1011 || fail "cannot choose BMP"
drv select 1026 9 || fail "cannot choose level 9"
drv click 1028 || fail "cannot tick 1028"

step="moving a place off the screen back in"
close_app
# The place kept for this monitor, moved beyond its right and bottom edges.
sed -i -E 's/^(WindowPlace=0,0,1366,768),-?[0-9]+,-?[0-9]+,-?[0-9]+,-?[0-9]+,/\1,2000,1500,2900,2000,/' "$settings_file"
grep -q '^WindowPlace=0,0,1366,768,2000,1500,' "$settings_file" || fail "cannot move the kept place"
start_app
drv fits >"$out/fits.txt" || fail "$(cat "$out/fits.txt")"
read -r _ _ width height _ <<<"$(drv rect)"
[ "$width $height" = "900 500" ] || fail "the window is ${width}x$height, not as kept"

# ---- A DPI change while running (another monitor) ----
step="following a DPI change"
read -r log_x log_y _ _ <<<"$(drv control 1014)"
read -r _ _ new_x new_y _ _ <<<"$(drv dpi-change 192)"
# The rows above the log double, give or take the rounding of each control;
# the window at 200 % is larger than this screen, which holds it to its own
# size, so the log's size is the layout's for what room there is.
near() { [ "$1" -ge $(($2 - 4)) ] && [ "$1" -le $(($2 + 4)) ]; }
near "$new_x" $((log_x * 2)) && near "$new_y" $((log_y * 2)) ||
  fail "the log is at $new_x,$new_y after the change, from $log_x,$log_y"
expect_layout "the layout after the change"
shot "dpi-changed-192"

# ---- Closing during a paused job ----
step="closing during a job"
drv post 1002 || fail "cannot post 1002"
drv choose-file 'T:\big\big.dpk' >"$out/driver.txt" || fail "$(cat "$out/driver.txt")"
drv send 1020 || fail "pause not handled"
expect_text 1021 "$paused_text"
drv close || fail "cannot ask the window to close"
drv wait-gone 60 >/dev/null || fail "the window stays open"
wait "$app_pid"
status=$?
app_pid=""
[ "$status" -eq 0 ] || fail "norvane.exe ended with $status"
if xdotool search --name '^「NORVANE」' >/dev/null 2>&1; then fail "a window is left"; fi

# ---- At 125 and 150 %, and at 200 % from the start ----
for dpi in 120 144; do
  step="starting at $dpi dpi"
  # A first start: no place is kept.
  rm -f "$settings_file"
  set_dpi "$dpi"
  start_app
  check_window_at "$dpi"
  close_app
done

step="starting at 192 dpi"
rm -f "$settings_file"
set_dpi 192
start_app
read -r _ _ _ _ dpi _ <<<"$(drv rect)"
[ "$dpi" = 192 ] || fail "the window's DPI is $dpi, not 192"
# Larger than this screen at 200 %, yet every control is inside the window.
expect_layout "the layout at 192 dpi"
shot "opened-192dpi"
close_app
set_dpi 96
shot "closed"

echo "PASS gui: the window at 96, 120, 144 and 192 dpi, resizing, Tab, conversion, output folder, pause/abort, focus, drops, log lines and copying, logs, hints, settings and place, command line, DPI change and close ($input_count inputs, screenshots in ${shots#$repo/})"
exit 0
