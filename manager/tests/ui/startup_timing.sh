#!/bin/bash
# Measures, under Wine and Xvfb, the time from starting ostrel.exe to its
# window being shown (the lists are filled while the window is created, so
# a shown window has both lists filled): with empty users files and with
# 1,000 entries in each. The difference is what rebuilding the users list
# costs at that size. Prints milliseconds per run.
# usage: startup_timing.sh BIN_DIR PREFIX [RUNS]
set -u
bin=$(realpath -m "$1") prefix=$(realpath -m "$2") runs=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${OSTREL_OWN_DISPLAY:-}" ]; then
  exec "$here/../../../scripts/with-own-display.sh" "$0" "$@"
fi
. "$here/driver.sh"
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINE=/usr/lib/wine/wine64
"$here/../../../cmake/wine-run.sh" "$prefix" cmd /c exit >/dev/null 2>&1
# Keep the Wine server running between starts, as on a desktop.
"$WINE" cmd /c "ping -n 600 127.0.0.1 >nul" >/dev/null 2>&1 &
keeper=$!
trap 'kill $keeper 2>/dev/null; /usr/lib/wine/wineserver64 -k 2>/dev/null' EXIT

name='Ostrel{7C968EA4-4BA0-4F1D-898D-E9F8D8995CC0}.xml'
local_file="$prefix/drive_c/windows/system32/$name"
remote_file="$(ls -d "$prefix"/drive_c/users/*/AppData/Local | head -1)/$name"
fill() {  # fill ENTRIES
  python3 - "$1" "$local_file" "$remote_file" <<'PY'
import base64, sys
n = int(sys.argv[1])
def b64(size, seed):
    data = bytes((i * 131 + seed) & 255 for i in range(size))
    text = base64.b64encode(data).decode()
    return "\r\n".join(text[i:i + 72] for i in range(0, len(text), 72))
rows = "".join('<u d="DOMAIN" u="user%d" p="%s" ke="2347" k="%s" kp="1"/>\n' % (i, b64(2178, i), b64(2525, i + 1)) for i in range(n))
for path in sys.argv[2:]:
    open(path, "w", newline="").write('<?xml version="1.0" encoding="UTF-8"?>\n<e><users>\n' + rows + '</users></e>\n')
PY
}

measure() {  # measure LABEL
  for i in $(seq 1 "$runs"); do
    local start end pid
    start=$(date +%s%N)
    "$WINE" "$bin/ostrel.exe" >/dev/null 2>&1 &
    pid=$!
    until [ -n "$(windows_titled Ostrel)" ]; do sleep 0.02; done
    end=$(date +%s%N)
    echo "$1 run $i: $(( (end - start) / 1000000 )) ms"
    focus "$(windows_titled Ostrel | head -1)"; keys alt+F4; wait "$pid"
  done
}

fill 0; measure "empty files"
fill 1000; measure "1000 entries in each file"
