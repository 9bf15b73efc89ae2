#!/bin/sh
# Runs a command next to a software U2F key.
#
# usage: run_with_softkey.sh [PATH/softu2f] CMD [ARGS...]
#
# The key is the first argument when that is a file named softu2f, else
# $OSTREL_SOFTU2F_EXE. It listens on a Unix socket in a fresh temporary
# folder and on free TCP ports, which CMD finds in
#   OSTREL_SOFTU2F_UNIX     the Unix SOCK_SEQPACKET report socket
#   OSTREL_SOFTU2F_TCP      the TCP report port (127.0.0.1)
#   OSTREL_SOFTU2F_CONTROL  the TCP control port (127.0.0.1)
# (Wine hands these on to Windows programs). The key is stopped when CMD
# ends; the exit code is CMD's.
set -u

if [ $# -ge 1 ] && [ "$(basename -- "$1")" = softu2f ] && [ -f "$1" ]; then
  key=$1
  shift
else
  key=${OSTREL_SOFTU2F_EXE:-}
fi
if [ $# -lt 1 ]; then
  echo "usage: run_with_softkey.sh [PATH/softu2f] CMD [ARGS...]" >&2
  exit 2
fi
if [ -z "$key" ] || [ ! -x "$key" ]; then
  echo "run_with_softkey.sh: no software key executable (got '${key}'); build softu2f natively first" >&2
  exit 2
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/softu2f.XXXXXX") || exit 2
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$key" --unix "$dir/key.sock" --tcp-port 0 --control-port 0 >"$dir/ready" &
pid=$!

# Wait up to 10 s for the ready line.
line=
tries=0
while [ $tries -lt 100 ]; do
  line=$(head -n 1 "$dir/ready" 2>/dev/null)
  case $line in
    "ready "*) break ;;
  esac
  if ! kill -0 "$pid" 2>/dev/null; then
    break
  fi
  sleep 0.1
  tries=$((tries + 1))
done
case $line in
  "ready "*) ;;
  *)
    echo "run_with_softkey.sh: the software key did not start" >&2
    exit 2
    ;;
esac

field() {
  for word in $line; do
    case $word in
      "$1"=*) echo "${word#*=}" ;;
    esac
  done
}
OSTREL_SOFTU2F_UNIX=$(field unix)
OSTREL_SOFTU2F_TCP=$(field tcp)
OSTREL_SOFTU2F_CONTROL=$(field control)
export OSTREL_SOFTU2F_UNIX OSTREL_SOFTU2F_TCP OSTREL_SOFTU2F_CONTROL

"$@"
rc=$?
exit $rc
