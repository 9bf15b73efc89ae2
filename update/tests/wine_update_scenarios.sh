#!/bin/sh
# The manager's update pass under Wine against the update server on
# loopback, over copies of small signed test programs.
#
# usage: wine_update_scenarios.sh WINE_RUN PREFIX PROBE PAYLOAD_DIR SERVER
#   WINE_RUN     cmake/wine-run.sh
#   PREFIX       this test's own Wine prefix (its root store gets the test root)
#   PROBE        update_probe.exe
#   PAYLOAD_DIR  folder of update_payload_v1.exe .. v3.exe (versions 1.0.0.1 ..
#                1.0.0.3 of "ostrel.exe") and update_payload_module.exe
#                (1.0.0.9, another program of the product)
#   SERVER       the native ostrel-updateserver
#
# What Wine cannot show, found by trying (the "trust" lines below):
# - Wine's WinVerifyTrust checks the signature and the file digest (a changed
#   byte gives TRUST_E_BAD_DIGEST, an unsigned file TRUST_E_NOSIGNATURE), but
#   not whether the chain ends at a trusted root: a self-signed publisher or
#   one under an unknown root passes. The test root is still added to this
#   prefix's root store, as Windows needs it; "untrusted root -> refused"
#   cannot be shown here. The publisher check (same subject and issuer as
#   the installed file's signer) is ours and is shown.
# - Nor does it check revocation: with the whole chain asked for, a
#   publisher listed as revoked in a CRL served on loopback (named by its
#   certificate) still passes, and the CRL is never fetched. So neither
#   "revoked -> refused" nor "no revocation server answers -> refused" can
#   be shown here.
# - Wine keeps the descriptors it is given (the staging folder's is read
#   back) but enforces none of them; what keeps the tamper attempts out
#   below is the open handle's sharing mode, which Wine does enforce.
# - The https endpoint is not exercised (no certificate for loopback); the
#   request flags for https are the same code path with other values.
# Exit 77 (skipped) when the server, osslsigncode or openssl is missing.
set -u
abs() { case $1 in /*) echo "$1" ;; *) echo "$(pwd)/$1" ;; esac; }
wine_run=$(abs "$1") prefix=$(abs "$2") probe=$(abs "$3") payloads=$(abs "$4") server=$(abs "$5")
here=$(cd "$(dirname "$0")" && pwd)

for tool in osslsigncode openssl python3 xdotool; do
  command -v $tool >/dev/null 2>&1 || { echo "SKIP: $tool missing"; exit 77; }
done
[ -x "$server" ] || { echo "SKIP: no update server at $server (build the asan preset first)"; exit 77; }
# Dialogs are found by title and sent keys: on a display of its own.
if [ -z "${OSTREL_OWN_DISPLAY:-}" ]; then
  exec "$here/../../scripts/with-own-display.sh" sh "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-update-wine.XXXXXX")
pids=""
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=wineserver
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() {  # check DESCRIPTION CONDITION...
  what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
wine() { sh "$wine_run" "$prefix" "$@" 2>/dev/null | tr -d '\r'; }
winpath() { echo "Z:$1"; }

# --- certificates and signed programs -----------------------------------
cd "$work" || exit 1
. "$here/test_publishers.sh"
make_test_root && make_test_publisher publisher && make_test_publisher other || exit 1
sign() {  # sign WHO VERSION OUT
  osslsigncode sign -certs "$1.pem" -key "$1.key" -in "$payloads/update_payload_v$2.exe" -out "$3" >/dev/null
}
# One wine server for all the runs below (this prefix only), so each run
# starts in a moment.
wine "$probe" trust "Z:\\none" >/dev/null
WINEPREFIX="$prefix" "$wineserver" -p 2>/dev/null
sign publisher 1 v1.exe && sign publisher 2 v2.exe && sign publisher 3 v3.exe && sign other 2 v2other.exe || exit 1
osslsigncode sign -certs publisher.pem -key publisher.key -in "$payloads/update_payload_module.exe" \
  -out module.exe >/dev/null || exit 1
cp "$payloads/update_payload_v2.exe" v2unsigned.exe
wine "$probe" add-root "$(winpath "$work/ca.der")" | grep -q "root=1" || echo "note: test root not added"

# What this Wine's trust check does (see the header).
echo "trust: signed $(wine "$probe" trust "$(winpath "$work/v1.exe")")"
echo "trust: unsigned $(wine "$probe" trust "$(winpath "$work/v2unsigned.exe")")"
python3 -c "import sys; b=bytearray(open(sys.argv[1],'rb').read()); b[0x1000]^=0xFF; open(sys.argv[2],'wb').write(b)" \
  v2.exe v2changed.exe
echo "trust: changed byte $(wine "$probe" trust "$(winpath "$work/v2changed.exe")")"

# --- the server -----------------------------------------------------------
# Each server writes to a file of its own: with one shared file, the line of
# the server started before could be read before the new one had emptied it,
# and the scenario would then talk to the wrong server.
starts=0
start() {  # start COMMAND... ; sets $port from its "listening on" line
  starts=$((starts + 1))
  local out="$work/start$starts.out"
  "$@" > "$out" 2>&1 &
  pids="$pids $!"
  for _ in $(seq 100); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out" 2>/dev/null | head -1)
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  echo "server did not start"; cat "$out"; exit 1
}
mkdir release installed
release() {  # release FILE [--allow-unsigned]: publishes FILE as the new version
  cp "$1" release/ostrel64.exe
  "$server" publish release ${2:-} > publish.out || { cat publish.out; return 1; }
}
release v2.exe || exit 1
: > server.log
start "$server" serve release --port 0 --log "$work/server.log"
server_port=$port
endpoint="http://127.0.0.1:$server_port/update/u.php"
installed=installed/ostrel.exe
old="$installed.OLD{1DAE2EA5-922C-4049-AD37-0AA3E0EE7DC0}"
# The user's temporary folder (where this Wine keeps it) and its file count.
temp_folder() {
  for folder in "$prefix/drive_c/users/"*/Temp "$prefix/drive_c/users/"*/AppData/Local/Temp; do
    [ -d "$folder" ] && { echo "$folder"; return; }
  done
}
wine_temp() { ls "$(temp_folder)" | wc -l; }
pass() {  # pass ENDPOINT: one update pass over $installed; result line in $result
  [ -n "$(temp_folder)" ] || { echo "no temporary folder in the prefix"; exit 1; }
  result=$(wine "$probe" pass "$1" "$(winpath "$work/$installed")")
  echo "$result" | sed "s/^/  pass: /"
}
fresh() { rm -f installed/*; cp "$1" "$installed"; : > server.log; }
same() { cmp -s "$1" "$2"; }
has() { echo "$result" | grep -q "$1"; }
logged() { grep -q "$1" server.log; }

echo "== nothing to update ($(date +%s))"
fresh v2.exe; pass "$endpoint"
check "check finds nothing" has "check=00000000"
check "nothing downloaded" sh -c "! grep -q zip '$work/server.log'"

echo "== differential update ($(date +%s))"
fresh v1.exe; temp_before=$(wine_temp); pass "$endpoint"
check "updated by the differential method" has "differential=00000000 .*updated=1"
check "new version in place" same "$installed" v2.exe
check "old version kept as .OLD" same "$old" v1.exe
check "only ranges were fetched" logged "zip ranges"
fetched=$(grep "zip ranges" server.log | tr ' ' '\n' | sed -n 's/.*+\([0-9]*\)$/\1/p' | awk '{s+=$1} END {print s+0}')
size=$(wc -c < v2.exe)
echo "  fetched $fetched of $size bytes in ranges"
check "fetched less than the whole file" test "$fetched" -lt "$size"
check "no temporary files left" test "$(wine_temp)" -eq "$temp_before"

echo "== second update deletes the old .OLD first ($(date +%s))"
release v3.exe; : > server.log; pass "$endpoint"
check "updated again" has "updated=1"
check "newest version in place" same "$installed" v3.exe
check ".OLD now holds the previous version" same "$old" v2.exe
release v2.exe

echo "== the new file attacked between its checks and its placing ($(date +%s))"
# The test build's hook runs after the digest, signature and version checks
# and tries to change the staged file: to write it, to move another file
# over it, to rename it away. The pass holds the file open for reading,
# shared with readers only, from before its checks until its bytes are
# placed; the staging folder lets only Administrators and SYSTEM write.
fresh v1.exe; temp_before=$(wine_temp)
result=$(wine "$probe" pass-tamper "$endpoint" "$(winpath "$work/$installed")")
echo "$result" | sed "s/^/  pass: /"
# Windows reads back exactly D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA). Wine keeps
# a descriptor as the folder's Unix permissions and reads back SYSTEM and
# the prefix's user (who stands for the administrator here), not protected;
# what both show is that nobody else gets anything, where the program's own
# folder gives everyone read access.
staging=$(echo "$result" | sed -n 's/^staging=//p')
others=$(echo "$staging" | sed -E 's/\(A;OICI;FA;;;(SY|BA|S-1-5-21-[0-9-]+)\)//g')
check "staging folder: full access for SYSTEM, inherited by its files" \
  sh -c 'echo "$1" | grep -qF "(A;OICI;FA;;;SY)"' _ "$staging"
check "staging folder: full access for the administrators, inherited by its files" \
  sh -c 'echo "$1" | grep -qE "\(A;OICI;FA;;;(BA|S-1-5-21-[0-9-]+)\)"' _ "$staging"
check "staging folder: nothing for anyone else" test "$others" = D: -o "$others" = D:P
for attempt in write replace rename; do
  check "$attempt of the checked file refused" sh -c "echo '$result' | grep -q '^tamper-$attempt=[1-9]'"
done
check "updated" has "updated=1"
check "the checked version is the one placed" same "$installed" v2.exe
check "no staging folder left" sh -c "! ls -d installed/ostrel-update-* >/dev/null 2>&1"
check "nothing beside the program but its old version" test "$(ls installed | wc -l)" -eq 2
# The placed file was made in the program's folder: it has the security a
# file made there gets, not the staging folder's nor a temporary folder's.
wine "$probe" create "$(winpath "$work/installed/reference")" >/dev/null
placed_dacl=$(wine "$probe" sddl "$(winpath "$work/$installed")")
reference_dacl=$(wine "$probe" sddl "$(winpath "$work/installed/reference")")
echo "  placed file: $placed_dacl; a new file of its folder: $reference_dacl"
check "the placed file's DACL is the one its folder gives new files" test "$placed_dacl" = "$reference_dacl"
rm -f installed/reference

echo "== differential failing falls back to the full package ($(date +%s))"
fresh v1.exe; rm release/ostrel64.exe.sig; pass "$endpoint"
check "differential failed" has "differential=80004005"
check "full package placed" has "full=00000000 updated=1"
check "new version in place" same "$installed" v2.exe
check "whole file fetched" logged "zip files ostrel64.exe$"
release v2.exe

refused() {  # refused LABEL: the installed v1 stays, nothing left behind
  check "$1: not updated" has "updated=0"
  check "$1: installed file untouched" same "$installed" v1.exe
  check "$1: no .OLD file" test ! -e "$old"
  check "$1: no temporary files left" test "$(wine_temp)" -eq "$temp_before"
}

echo "== unsigned new version ($(date +%s))"
release v2unsigned.exe --allow-unsigned; fresh v1.exe; temp_before=$(wine_temp); pass "$endpoint"
refused "unsigned"

echo "== new version signed by another publisher ($(date +%s))"
release v2other.exe; fresh v1.exe; pass "$endpoint"
refused "other publisher"
release v2.exe

for mode in wrong-digest fewer-items; do
  echo "== $mode ($(date +%s))"
  start python3 "$here/hostile_proxy.py" $mode "$server_port"
  fresh v1.exe; pass "http://127.0.0.1:$port/update/u.php"
  refused "$mode"
done

echo "== form bodies ($(date +%s))"
start python3 "$here/hostile_proxy.py" headers "$server_port"
sent=$(wine "$probe" post "http://127.0.0.1:$port/update/u.php?f=hash&e=x")
echo "$sent" | sed 's/^/  /'
check "no fields: no Content-Type" sh -c "! echo '$sent' | grep -qi '^content-type'"
check "no fields: empty body" sh -c "echo '$sent' | grep -q '^body: \$'"
check "no fields: no Content-Length beyond 0" sh -c "! echo '$sent' | grep -i '^content-length' | grep -qv ': 0\$'"
sent=$(wine "$probe" post "http://127.0.0.1:$port/update/u.php?f=hash&e=x" f1=ostrel64.exe f2=a.sig)
check "fields: form content type" sh -c "echo '$sent' | grep -qi '^content-type: application/x-www-form-urlencoded'"
check "fields: length of the body" sh -c "echo '$sent' | grep -qi '^content-length: 24'"
check "fields: body in order" sh -c "echo '$sent' | grep -q '^body: f1=ostrel64.exe&f2=a.sig\$'"
check "user agent" sh -c "echo '$sent' | grep -qi '^user-agent: Quenby Update Library'"
check "no content encoding asked for" sh -c "echo '$sent' | grep -qi '^accept-encoding: identity'"
check "cache bypassed" sh -c "echo '$sent' | grep -qi '^pragma: no-cache'"

start python3 "$here/hostile_proxy.py" slow "$server_port"
slow_endpoint="http://127.0.0.1:$port/update/u.php"
start python3 "$here/hostile_proxy.py" stall "$server_port"
stalled_endpoint="http://127.0.0.1:$port/update/u.php"
# cancel_download KEYS ENDPOINT [SECONDS]: presses KEYS in the progress dialog, as a person
# would, once the range download trickles (Escape for Cancel, alt+F4 for
# closing the window); every dialog ever seen is listed, with when the
# keys went. The worker must end within SECONDS (2) of the keys.
cancel_download() {
  : > dialogs.seen
  rm -f cancelled_at log_at_cancel
  (
    for _ in $(seq 600); do
      for id in $(xdotool search --name "^Update Process$" 2>/dev/null); do
        grep -qx "$id" dialogs.seen && continue
        echo "$id" >> dialogs.seen
        until grep -q "zip ranges" server.log; do sleep 0.05; done
        sleep 0.3
        wc -l < server.log > log_at_cancel
        xdotool windowfocus --sync "$id" 2>/dev/null
        date +%s.%N > cancelled_at
        xdotool key --window "$id" "$1" 2>/dev/null
      done
      sleep 0.1
    done
  ) &
  canceller=$!
  pids="$pids $canceller"
  fresh v1.exe; temp_before=$(wine_temp); pass "$2"
  ended_at=$(echo "$result" | sed -n 's/.*ended=\([0-9]*\).*/\1/p' | awk '{printf "%.3f", $1 / 1000}')
  worker_ended_at=$(echo "$result" | sed -n 's/.*diagnostics \([0-9]*\): .*the worker ends.*/\1/p' |
    awk '{printf "%.3f", $1 / 1000}')
  sleep 1
  kill $canceller 2>/dev/null
  cancelled_at=$(cat cancelled_at 2>/dev/null || echo 0)
  worker_seconds=$(awk -v a="$cancelled_at" -v b="${worker_ended_at:-0}" 'BEGIN {printf "%.3f", b - a}')
  cancel_seconds=$(awk -v a="$cancelled_at" -v b="$ended_at" 'BEGIN {printf "%.3f", b - a}')
  # Wine takes about 2 s to take a task dialog down after it closed; the
  # worker's end is what Cancel is about.
  echo "  from $1: worker ended after $worker_seconds s, the pass returned after $cancel_seconds s"
  check "$1: differential cancelled" has "differential=80004004"
  check "$1: no whole-file attempt after Cancel" has "full=80004005 updated=0"
  check "$1: one progress box only" test "$(wc -l < dialogs.seen)" -eq 1
  check "$1: the box closed" test -z "$(xdotool search --name '^Update Process$' 2>/dev/null)"
  limit=${3:-2}
  check "$1: the worker ended within $limit s" awk -v s="$worker_seconds" -v l="$limit" 'BEGIN {exit !(s > 0 && s < l)}'
  check "$1: the pass returned within $((limit + 2)) s" \
    awk -v s="$cancel_seconds" -v l="$((limit + 2))" 'BEGIN {exit !(s > 0 && s < l)}'
  check "$1: no request after Cancel" test "$(wc -l < server.log)" -eq "$(cat log_at_cancel 2>/dev/null || echo -1)"
  check "$1: installed file untouched" same "$installed" v1.exe
  check "$1: no temporary files left" test "$(wine_temp)" -eq "$temp_before"
}
echo "== Cancel during a download ($(date +%s))"
cancel_download Escape "$slow_endpoint"
echo "== closing the progress window during a download ($(date +%s))"
cancel_download alt+F4 "$slow_endpoint"
# Wine does not interrupt a receive that is already waiting when another
# thread closes its request handle (Windows does), so against a server that
# has gone silent the pass ends when the 15 s receive timeout does.
echo "== Cancel while the server stalls mid-answer ($(date +%s))"
cancel_download Escape "$stalled_endpoint" 17

# --- hostile answers: bounded before they are spent ----------------------
# watched_pass ENDPOINT: a pass while the temporary folder's size (KB) and
# the probe's peak memory (VmHWM, KB) are sampled every 50 ms.
watched_pass() {
  (
    peak_temp=0 peak_memory=0 folder=$(temp_folder)
    while :; do
      size=$(du -sk "$folder" 2>/dev/null | cut -f1)
      [ "${size:-0}" -gt "$peak_temp" ] && peak_temp=$size
      for pid in $(pgrep -f 'update_probe.exe' 2>/dev/null); do
        hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null)
        [ "${hwm:-0}" -gt "$peak_memory" ] && peak_memory=$hwm
      done
      echo "$peak_temp $peak_memory" > peaks.tmp && mv peaks.tmp peaks
      sleep 0.05
    done
  ) &
  watcher=$!
  pass "$1"
  sleep 0.2
  kill $watcher 2>/dev/null; wait $watcher 2>/dev/null
  read -r peak_temp peak_memory < peaks
}
kb_before=$(du -sk "$(temp_folder)" | cut -f1)
fresh v2.exe; watched_pass "$endpoint"
idle_memory=$peak_memory
echo "  peak memory of a pass with nothing to update: $idle_memory KB"

for mode in digest-39 digest-41 digest-50mb xml-10m gzip-bomb sig-1gb zip-4gb short-body; do
  echo "== $mode ($(date +%s))"
  start python3 "$here/hostile_proxy.py" $mode "$server_port"
  fresh v1.exe; temp_before=$(wine_temp); watched_pass "http://127.0.0.1:$port/update/u.php"
  refused "$mode"
  echo "  peak growth: temporary folder $((peak_temp - kb_before)) KB," \
       "memory $((peak_memory - idle_memory)) KB (peak $peak_memory KB)"
  check "$mode: temporary folder grew less than 4 MB" test $((peak_temp - kb_before)) -lt 4096
  check "$mode: memory less than 64 MB above a pass with nothing to do" test $((peak_memory - idle_memory)) -lt 65536
  case $mode in
    digest-*|xml-*|gzip-*) check "$mode: nothing downloaded" sh -c "! grep -q zip '$work/server.log'" ;;
  esac
done

echo "== an older version signed by the same publisher ($(date +%s))"
release v1.exe; fresh v2.exe; temp_before=$(wine_temp); pass "$endpoint"
check "older version: not updated" has "updated=0"
check "older version: installed file untouched" same "$installed" v2.exe
check "older version: no .OLD file" test ! -e "$old"
check "older version: no temporary files left" test "$(wine_temp)" -eq "$temp_before"

echo "== another program of the product signed by the same publisher ($(date +%s))"
release module.exe; fresh v1.exe; pass "$endpoint"
refused "other program"
release v2.exe

echo "== $failures failed ($(date +%s))"
[ "$failures" -eq 0 ]
