#!/bin/bash
# Machine policy steers the manager's self-update under Wine: with
# HKLM\Software\Policies\Ostrel\UpdateEndpoint naming an update server on
# loopback, a starting manager asks that server (and not the endpoint its
# build carries); with DisableSelfUpdate=1 as well, it sends no request at
# all while its window stays open.
#
# usage: policy_update_test.sh PREFIX MANAGER_EXE SERVER
#   PREFIX       Wine prefix (shared with the update scenarios; they take turns)
#   MANAGER_EXE  a test build's manager (its own endpoint is another port)
#   SERVER       the native ostrel-updateserver
# Exit 77 (skipped) when a tool or the server is missing.
set -u
abs() { case $1 in /*) echo "$1" ;; *) echo "$(pwd)/$1" ;; esac; }
prefix=$(abs "$1") manager_exe=$(abs "$2") server=$(abs "$3")

here=$(cd "$(dirname "$0")" && pwd)
command -v xdotool >/dev/null 2>&1 || { echo "SKIP: xdotool missing"; exit 77; }
[ -x "$server" ] || { echo "SKIP: no update server at $server (build the asan preset first)"; exit 77; }
if [ -z "${OSTREL_OWN_DISPLAY:-}" ]; then
  exec "$here/../../../scripts/with-own-display.sh" "$0" "$@"
fi
. "$here/driver.sh"

. "$here/../../../cmake/wine-env.sh" "$prefix"

work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-policy.XXXXXX")
server_pid= manager_pid=
policy_key='HKLM\Software\Policies\Ostrel'
cleanup() {
  [ -n "$manager_pid" ] && kill "$manager_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  "$WINE" reg delete "$policy_key" /f /reg:64 >/dev/null 2>&1
  "$WINESERVER" -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A manager whose policy endpoint is unusable falls back to the endpoint its
# build carries, the self-update scenario's port: the scenarios take turns.
exec 8>"${TMPDIR:-/tmp}/ostrel-selfupdate-${OSTREL_SELFUPDATE_TEST_PORT:-47391}.lock"
flock -w 200 8 || { echo "FAIL: the self-update scenario kept its port for 200 s"; exit 1; }

"$here/../../../cmake/wine-run.sh" "$prefix" cmd /c exit >/dev/null 2>&1
"$WINESERVER" -p 2>/dev/null

# An update server on a free loopback port, serving an empty release folder:
# every request it gets is one log line.
cd "$work" || exit 1
mkdir -p release
"$server" serve release --host 127.0.0.1 --port 0 --log updates.log > serve.out 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  grep -q "listening on" serve.out && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' serve.out)
[ -n "$port" ] || { cat serve.out; echo "FAIL: the update server did not start"; exit 1; }
endpoint="http://127.0.0.1:$port/update/u.php"

folder="$prefix/drive_c/Program Files/Ostrel"
rm -rf "$folder" && mkdir -p "$folder" && cp "$manager_exe" "$folder/ostrel.exe"

requests() { grep -vc '^listening on' updates.log || true; }
wait_requests() {  # wait_requests SECONDS: true once the server was asked
  local i=0
  while [ "$(requests)" -eq 0 ] && [ "$i" -lt $(($1 * 10)) ]; do sleep 0.1; i=$((i + 1)); done
  [ "$(requests)" -gt 0 ]
}
set_policy() {  # set_policy NAME TYPE DATA
  "$WINE" reg add "$policy_key" /v "$1" /t "$2" /d "$3" /f /reg:64 >/dev/null 2>&1
}
start_manager() {
  (cd "$folder" && exec "$WINE" ostrel.exe > "$work/manager.out" 2>&1) &
  manager_pid=$!
  main=$(focus_new Ostrel 60) || { fail "main window"; exit 1; }
}
close_manager() {
  focus "$main"
  keys alt+F4
  wait "$manager_pid"
  manager_pid=
}

echo "== the policy's endpoint is asked"
"$WINE" reg delete "$policy_key" /f /reg:64 >/dev/null 2>&1
set_policy UpdateEndpoint REG_SZ "$endpoint"
started=$SECONDS
start_manager
check "the manager asked $endpoint" wait_requests 60
asked_after=$((SECONDS - started))
echo "  first request after ${asked_after} s"
sed 's/^/  log: /' updates.log
close_manager

echo "== self-update off: no request at all"
: > updates.log
set_policy DisableSelfUpdate REG_DWORD 1
start_manager
# Three times as long as the first request took above, and 10 s at least.
quiet=$((asked_after * 3)); [ "$quiet" -ge 10 ] || quiet=10
sleep "$quiet"
check "no request in ${quiet} s with the window open" [ "$(requests)" -eq 0 ]
close_manager
grep -q "self-update is turned off by policy" manager.out &&
  echo "  the manager said: self-update is turned off by policy"

echo "== an unusable endpoint in the policy is ignored, not followed"
"$WINE" reg delete "$policy_key" /f /reg:64 >/dev/null 2>&1
set_policy UpdateEndpoint REG_SZ "http://127.0.0.1:$port/elsewhere.php"
: > updates.log
start_manager
sleep "$quiet"
check "the server was not asked on another path" [ "$(requests)" -eq 0 ]
close_manager

echo "== $failures failed (${SECONDS}s)"
[ "$failures" -eq 0 ]
