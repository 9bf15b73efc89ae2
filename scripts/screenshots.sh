#!/bin/bash
# Saves PNG pictures of the manager under Wine and Xvfb: the empty window a
# new user first sees (nothing enrolled, no key), the main window with a few
# sample entries and the software key attached, and the dialogs of an
# enrolment (credentials type, user, touch prompt).
# usage: screenshots.sh [OUTPUT_DIR]   (default build/screenshots)
# Needs the Windows test build (cmake --build --preset windows) and the
# native software key (cmake --build --preset asan --target softu2f).
set -u
cd "$(dirname "$0")/.."
root=$(pwd)
out=$(realpath -m "${1:-build/screenshots}")
mkdir -p "$out"

if [ -z "${OSTREL_SOFTU2F_CONTROL:-}" ]; then
  exec tools/softu2f/run_with_softkey.sh build/asan/tools/softu2f/softu2f \
    scripts/with-own-display.sh "$0" "$out"
fi

. manager/tests/ui/driver.sh
prefix=$root/build/windows/wineprefix-screenshots
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINE=/usr/lib/wine/wine64
cmake/wine-run.sh "$prefix" cmd /c exit >/dev/null 2>&1

name='Ostrel{7C968EA4-4BA0-4F1D-898D-E9F8D8995CC0}.xml'
local_file=$prefix/drive_c/windows/system32/$name
remote_file=$(ls -d "$prefix"/drive_c/users/*/AppData/Local | head -1)/$name

# The window a new user first sees: nothing enrolled, no key attached.
rm -f "$local_file" "$remote_file"
"$WINE" build/windows/bin/ostrel.exe >/dev/null 2>&1 &
first=$!
empty=$(focus_new Ostrel 60) || exit 1
xdotool windowsize "$empty" 900 480 2>/dev/null
sleep 2
import -window "$empty" "$out/empty-window.png"
kill "$first" 2>/dev/null
wait "$first" 2>/dev/null
wait_count Ostrel 0 30 || exit 1

# Sample entries: the lists show domain and user name only.
sample() {  # sample FILE ENTRIES...
  mkdir -p "$(dirname "$1")"
  local file=$1; shift
  {
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<e><users>\n'
    for entry in "$@"; do
      printf '<u d="%s" u="%s" p="" k="" ke="2347"/>\n' "${entry%%\\*}" "${entry#*\\}"
    done
    printf '</users></e>\n'
  } >"$file"
}
sample "$local_file" 'OFFICE-PC\alice' 'OFFICE-PC\administrator'
sample "$remote_file" 'CORP\bob' 'CORP\carol'

"$WINE" build/windows/manager/manager_key_relay_host.exe ostrel-screens >/dev/null 2>&1 &
relay=$!
export OSTREL_SOFTU2F_DEVICE='\\.\pipe\ostrel-screens'
"$WINE" build/windows/bin/ostrel.exe >/dev/null 2>&1 &
manager=$!
trap 'kill $manager $relay 2>/dev/null; /usr/lib/wine/wineserver64 -k 2>/dev/null' EXIT

main=$(focus_new Ostrel 60) || exit 1
xdotool windowsize "$main" 900 480 2>/dev/null
sleep 2
import -window "$main" "$out/main-window.png"

shot_box() {  # shot_box FILE: the window titled Ostrel beside the main one
  local id
  for id in $(windows_titled Ostrel); do
    [ "$id" != "$main" ] && import -window "$id" "$1" && focus "$id" && return 0
  done
  return 1
}

focus "$main"; keys F11
wait_count Ostrel 2 && sleep 1 && shot_box "$out/credentials-type.png"
keys Tab Return
user=$(focus_new User) && sleep 1
type_text CORP; keys Tab; type_text dave; keys Tab; type_text password
import -window "$user" "$out/user-dialog.png"
keys Return
wait_count Ostrel 2 40 && sleep 1 && shot_box "$out/touch-prompt.png"
keys Escape
wait_count Ostrel 1
ls "$out"/*.png
