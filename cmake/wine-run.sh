#!/bin/sh
# Runs a Windows console program under Wine in the project's own 32-bit Wine
# prefix: $NORVANE_WINEPREFIX, or ~/.cache/norvane/wine32. The prefix is
# created on first use (about 20 s); a lock keeps parallel test runs from
# creating it twice. Console programs need no display. The server ends by
# itself 10 s after the last program; `WINEPREFIX=... wineserver -k` ends it
# at once.
set -e
prefix="${NORVANE_WINEPREFIX:-${HOME}/.cache/norvane/wine32}"
export WINEPREFIX="$prefix"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/.norvane-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.norvane-ready" ]; then
      DISPLAY= wine wineboot --init >/dev/null 2>&1 || true
      wineserver -w
      touch "$prefix/.norvane-ready"
    fi
  ) 9>"$prefix.lock"
fi
# Keep one Wine server alive between the many short test runs (starting it
# costs about a second); when one is already running this returns at once.
wineserver -p10 >/dev/null 2>&1 || true
exec wine "$@"
