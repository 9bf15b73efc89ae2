#!/bin/bash
# Runs a command on an X display of its own: a private Xvfb server that the
# command's windows share with nothing else. Scripts that type into windows
# and find them by title use it, so that the windows of other programs
# running at the same time can neither take the keyboard focus nor be
# mistaken for theirs.
#
# usage: with-own-display.sh COMMAND [ARG...]
# Exports OSTREL_OWN_DISPLAY=1 to the command; exits with its status, or 1
# when no display could be started.
set -u
number_file=$(mktemp "${TMPDIR:-/tmp}/ostrel-display.XXXXXX") || exit 1
# -displayfd lets the server pick a free display number itself and write it
# once it accepts connections, so concurrent callers never race for one.
# -r turns key auto-repeat off: xdotool presses and releases each key as two
# events, and on a loaded machine the release can come later than the
# repeat delay (660 ms), which would type the key again (a second Delete, a
# second Return) into whatever window has the focus by then.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -r -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
server=$!
stop_server() { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$number_file"; }
trap stop_server EXIT
for _ in $(seq 100); do
  [ -s "$number_file" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
number=$(tr -dc 0-9 <"$number_file")
if [ -z "$number" ]; then
  echo "with-own-display: Xvfb did not start" >&2
  exit 1
fi
DISPLAY=:$number OSTREL_OWN_DISPLAY=1 "$@"
