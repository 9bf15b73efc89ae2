#!/bin/sh
# Runs a Windows program under Wine in a private prefix, creating the prefix
# on first use. Used as the test emulator of the Windows build.
# usage: wine-run.sh PREFIX_DIR PROGRAM [ARGS...]
set -eu
prefix=$1
shift
export WINEPREFIX="$prefix"
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installers: nothing here needs .NET or a browser engine.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=wine64
export WINELOADER="$wine"
if [ ! -f "$prefix/.ostrel-ready" ]; then
  mkdir -p "$prefix"
  (
    flock 9
    if [ ! -f "$prefix/.ostrel-ready" ]; then
      "$wine" wineboot -i >/dev/null 2>&1 || true
      "$(dirname "$wine")/wineserver64" -w 2>/dev/null || wineserver -w || true
      touch "$prefix/.ostrel-ready"
    fi
  ) 9>"$prefix.lock"
fi
exec "$wine" "$@"
