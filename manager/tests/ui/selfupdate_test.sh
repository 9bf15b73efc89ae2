#!/bin/bash
# A running manager updates itself under Wine, following the README's
# "Publishing an update" as a publisher and an administrator would: the new
# build is signed with osslsigncode, published with `ostrel-updateserver
# publish`, served with `ostrel-updateserver serve` on loopback; the old
# build, signed by the same publisher and installed in a folder of the Wine
# prefix, is started with `wine ostrel.exe`, finds the update, fetches only
# the changed ranges, replaces its own running file, says "Ostrel is
# updated." and exits with 0. Started again, it finds nothing to update.
# Before that, a new build signed by another publisher and an older build
# signed by the right one are refused.
#
# usage: selfupdate_test.sh PREFIX OLD_EXE NEW_EXE SERVER PORT
#   PREFIX   Wine prefix (shared with the update scenarios; they take turns)
#   OLD_EXE  the test build's manager asking http://127.0.0.1:PORT/update/u.php
#   NEW_EXE  the same manager with another version text
#   SERVER   the native ostrel-updateserver
#   PORT     the port compiled into both managers (OSTREL_SELFUPDATE_TEST_PORT)
# Wine's trust check does not ask whether the chain ends at a trusted root
# (see update/tests/wine_update_scenarios.sh), so the test root is not added
# to the prefix here. Exit 77 (skipped) when a tool or the server is missing.
set -u
abs() { case $1 in /*) echo "$1" ;; *) echo "$(pwd)/$1" ;; esac; }
prefix=$(abs "$1") old_exe=$(abs "$2") new_exe=$(abs "$3") server=$(abs "$4") port=$5

here=$(cd "$(dirname "$0")" && pwd)
for tool in osslsigncode openssl xdotool flock; do
  command -v $tool >/dev/null 2>&1 || { echo "SKIP: $tool missing"; exit 77; }
done
[ -x "$server" ] || { echo "SKIP: no update server at $server (build the asan preset first)"; exit 77; }
if [ -z "${OSTREL_OWN_DISPLAY:-}" ]; then
  exec "$here/../../../scripts/with-own-display.sh" "$0" "$@"
fi
. "$here/driver.sh"
. "$here/../../../update/tests/test_publishers.sh"

. "$here/../../../cmake/wine-env.sh" "$prefix"

work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-selfupdate.XXXXXX")
server_pid= manager_pid=
cleanup() {
  [ -n "$manager_pid" ] && kill "$manager_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  "$WINESERVER" -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The port is compiled into the managers, so runs of this scenario from
# other build trees on this machine take turns; anything else holding the
# port fails the run below with a clear message.
exec 8>"${TMPDIR:-/tmp}/ostrel-selfupdate-$port.lock"
flock -w 200 8 || { echo "FAIL: another run of this scenario kept port $port for 200 s"; exit 1; }

"$here/../../../cmake/wine-run.sh" "$prefix" cmd /c exit >/dev/null 2>&1
"$WINESERVER" -p 2>/dev/null  # one server for every start below

# --- the publisher: two identities, the builds signed ---------------------
cd "$work" || exit 1
make_test_root && make_test_publisher pub && make_test_publisher other || { echo "FAIL: test certificates"; exit 1; }
cp "$old_exe" ostrel-old.exe
cp "$new_exe" ostrel.exe
osslsigncode sign -certs pub.pem -key pub.key -in ostrel-old.exe -out old-signed.exe >/dev/null &&
  osslsigncode sign -certs pub.pem -key pub.key -in ostrel.exe -out new-signed.exe >/dev/null &&
  osslsigncode sign -certs other.pem -key other.key -in ostrel.exe -out new-other.exe >/dev/null ||
  { echo "FAIL: signing"; exit 1; }
check "the new build differs from the old one" sh -c "! cmp -s '$old_exe' '$new_exe'"

# README, steps 1 and 2: the signed release in a folder, published.
publish() {  # publish SIGNED_FILE
  mkdir -p release && cp "$1" release/ostrel64.exe &&
    "$server" publish release > publish.out 2>&1 || { cat publish.out; return 1; }
}

# README, step 3: served on loopback, one log line per request (the first
# release is published below, before any manager starts).
mkdir -p release
: > updates.log
"$server" serve release --host 127.0.0.1 --port "$port" --log updates.log > serve.out 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  grep -q "listening on" serve.out && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q "listening on 127.0.0.1:$port" serve.out; then
  cat serve.out
  if grep -q "cannot listen" serve.out; then
    echo "FAIL: port $port on loopback, which the test managers ask, is taken;" \
         "free it or configure the windows build with another -DOSTREL_SELFUPDATE_TEST_PORT"
  else
    echo "FAIL: the update server did not start"
  fi
  exit 1
fi

# The administrator's installation: a folder in the prefix.
folder="$prefix/drive_c/Program Files/Ostrel"
installed="$folder/ostrel.exe"
old_copy="$installed.OLD{1DAE2EA5-922C-4049-AD37-0AA3E0EE7DC0}"
install_old() { rm -rf "$folder"; mkdir -p "$folder" && cp old-signed.exe "$installed"; }
# The user's temporary folder, where this Wine keeps it.
temp_folder() {
  for dir in "$prefix/drive_c/users/"*/Temp "$prefix/drive_c/users/"*/AppData/Local/Temp; do
    [ -d "$dir" ] && { echo "$dir"; return; }
  done
}
temp_count() { ls "$(temp_folder)" 2>/dev/null | wc -l; }

# True when the last started manager raised event $1 (decimal).
raised_event() { grep -q "ReportEventW (.*,0x$(printf %08x "$1")," "$work/manager.trace"; }

start_manager() {  # as a person would: wine ostrel.exe in its folder
  # Wine traces each ReportEventW call (the events) on its debug channels.
  : > "$work/manager.trace"
  (cd "$folder" && WINEDEBUG=+eventlog exec "$WINE" ostrel.exe >/dev/null 2>"$work/manager.trace") &
  manager_pid=$!
  main=$(focus_new Ostrel 60) || { fail "main window"; exit 1; }
}

# Waits (up to $2 s) until the server's log has $1 lines.
wait_log_lines() {
  local i=0
  while [ "$(wc -l < updates.log)" -lt "$1" ] && [ "$i" -lt $(($2 * 10)) ]; do sleep 0.1; i=$((i + 1)); done
  [ "$(wc -l < updates.log)" -ge "$1" ]
}

# Waits (up to $1 s) until no progress dialog is shown.
wait_no_progress() {
  local i=0
  while [ "$(count_titled 'Update Process')" -gt 0 ] && [ "$i" -lt $(($1 * 10)) ]; do sleep 0.1; i=$((i + 1)); done
  [ "$(count_titled 'Update Process')" -eq 0 ]
}

close_manager() {  # closes the main window; the exit code in $rc
  focus "$main"
  keys alt+F4
  wait "$manager_pid"
  rc=$?
  manager_pid=
}

echo "== a new build signed by another publisher is refused"
publish new-other.exe || { fail "publishing the other publisher's build"; exit 1; }
install_old; temp_before=$(temp_count); : > updates.log
start_manager
# The differential attempt (hash, signature, ranges) and then the full
# package (files), each refused after the download.
check "both methods tried" wait_log_lines 4 60
check "the full package was fetched" grep -q "zip files ostrel64.exe$" updates.log
check "the pass ended" wait_no_progress 30
sleep 1
check "no message box" [ "$(count_titled Ostrel)" -eq 1 ]
close_manager
check "the window closes with exit code 0" [ "$rc" -eq 0 ]
check "the installed file is untouched" cmp -s "$installed" old-signed.exe
check "no .OLD file" [ ! -e "$old_copy" ]
check "no temporary files left" [ "$(temp_count)" -eq "$temp_before" ]
check "the refusal is an event (301)" raised_event 301

echo "== an older build signed by the same publisher is refused (no rollback)"
publish old-signed.exe || { fail "publishing the old build"; exit 1; }
rm -rf "$folder"; mkdir -p "$folder" && cp new-signed.exe "$installed"
temp_before=$(temp_count); : > updates.log
start_manager
check "both methods tried" wait_log_lines 4 60
check "the pass ended" wait_no_progress 30
sleep 1
check "no message box" [ "$(count_titled Ostrel)" -eq 1 ]
close_manager
check "the window closes with exit code 0" [ "$rc" -eq 0 ]
check "the installed file is still the newer build" cmp -s "$installed" new-signed.exe
check "no .OLD file" [ ! -e "$old_copy" ]
check "no temporary files left" [ "$(temp_count)" -eq "$temp_before" ]

echo "== the running manager updates itself differentially"
publish new-signed.exe || { fail "publishing the new build"; exit 1; }
install_old; : > updates.log
started=$SECONDS
start_manager
if focus_box 60; then
  echo "  \"Ostrel is updated.\" after $((SECONDS - started)) s"
  keys Return
else
  fail "the box \"Ostrel is updated.\""
fi
wait "$manager_pid"
rc=$?
manager_pid=
check "the manager exits with code 0" [ "$rc" -eq 0 ]
check "the update is an event (300)" raised_event 300
check "the installed ostrel.exe is the new build" cmp -s "$installed" new-signed.exe
check "the previous version is kept as .OLD" cmp -s "$old_copy" old-signed.exe
check "no temporary files left" [ "$(temp_count)" -eq "$temp_before" ]
sed 's/^/  log: /' updates.log
check "the signature file was fetched" grep -q "zip files ostrel64.exe.sig$" updates.log
check "ranges were fetched" grep -q "zip ranges" updates.log
check "the whole file was not fetched" sh -c "! grep -q 'zip files ostrel64.exe$' updates.log"
ranges=$(grep "zip ranges" updates.log | tr ' ' '\n' | sed -n 's/.*+\([0-9]*\)$/\1/p' | awk '{s+=$1} END {print s+0}')
signature=$(wc -c < release/ostrel64.exe.sig)
size=$(wc -c < release/ostrel64.exe)
echo "  fetched $ranges bytes in ranges + $signature bytes of signature file, of $size bytes"
check "fewer bytes fetched than the whole file" [ $((ranges + signature)) -lt "$size" ]

echo "== started again, the manager finds nothing to update"
: > updates.log
start_manager
check "it asked the server" wait_log_lines 1 30
sleep 2
check "only the digests were asked for" [ "$(wc -l < updates.log)" -eq 1 ]
check "no progress dialog, no message box" [ "$(count_titled 'Update Process')" -eq 0 -a "$(count_titled Ostrel)" -eq 1 ]
close_manager
check "the window closes with exit code 0" [ "$rc" -eq 0 ]
check "the installed file is still the new build" cmp -s "$installed" new-signed.exe
check "no update event when nothing was updated" sh -c "! grep -q 'ReportEventW (' '$work/manager.trace'"

echo "== $failures failed (${SECONDS}s)"
[ "$failures" -eq 0 ]
