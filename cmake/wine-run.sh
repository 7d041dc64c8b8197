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
      DISPLAY= wine wineboot --init >/dev/null 2>&1 9>&- || true
      wineserver -w 9>&-
      touch "$prefix/.norvane-ready"
    fi
  ) 9>"$prefix.lock"
fi
# Keep one Wine server alive between the many short test runs (starting it
# costs about a second); when one is already running this returns at once,
# with status 2. The first program of a new server starts the prefix's
# services, which inherit its descriptors and live as long as the server: a
# test's output pipe would then stay open, and its reader (ctest) wait, until
# the server ends. So a new server's first program is a silent one, and the
# lock keeps other runs from going first. The server and the services must
# not inherit the lock's descriptor either, or they would hold the lock.
(
  flock 9
  if wineserver -p10 </dev/null >/dev/null 2>&1 9>&-; then
    wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$prefix.start-lock"
exec wine "$@"
