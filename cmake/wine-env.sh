# Sourced by the test scripts that drive Windows programs themselves: points
# Wine at the private prefix $1 (64-bit, quiet unless WINEDEBUG says
# otherwise, no Mono or Gecko installers) and sets WINE and WINESERVER to
# the programs to call. The prefix is created by cmake/wine-run.sh.
export WINEPREFIX=$1 WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || WINE=wine64
WINESERVER=/usr/lib/wine/wineserver64
[ -x "$WINESERVER" ] || WINESERVER=wineserver
