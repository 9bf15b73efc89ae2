# Helpers for driving Windows programs under Wine and Xvfb with xdotool:
# waiting for windows by title, typing into the focused window, and talking
# to the software key.
# Sourced by the UI test scripts; expects WINEPREFIX, WINE and DISPLAY.

# Checks: each prints one line; $failures counts the failed ones.
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok (${SECONDS}s): $*"; }
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

# Window ids whose title is exactly $1, one per line.
windows_titled() {
  xdotool search --onlyvisible --name "^$1\$" 2>/dev/null
}

count_titled() {
  windows_titled "$1" | grep -c . || true
}

# Runs COMMAND every 0.1 s until it succeeds, at most $1 times; true once it
# has succeeded.
soon() {  # soon TRIES COMMAND...
  local tries=$1 i=0; shift
  while [ "$i" -lt "$tries" ]; do
    "$@" && return 0
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}

# True when exactly $2 windows titled $1 are shown.
shows_count() { [ "$(count_titled "$1")" -eq "$2" ]; }

# Waits up to $3 seconds (default 15) until $2 windows titled $1 are shown.
wait_count() {
  local title=$1 want=$2 limit=${3:-15}
  soon $((limit * 10)) shows_count "$title" "$want" && return 0
  echo "timeout: wanted $want window(s) titled '$title', have $(count_titled "$title")" >&2
  return 1
}

# Waits for a window titled $1 to appear and gives it the keyboard focus.
# Prints its id.
focus_new() {
  local title=$1 limit=${2:-15} i=0 id
  while [ "$i" -lt $((limit * 10)) ]; do
    id=$(windows_titled "$title" | tail -1)
    if [ -n "$id" ]; then
      xdotool windowfocus --sync "$id" 2>/dev/null || xdotool windowfocus "$id" 2>/dev/null
      echo "$id"
      return 0
    fi
    sleep 0.1
    i=$((i + 1))
  done
  echo "timeout: no window titled '$title'" >&2
  return 1
}

# Waits (up to $1 s) for a box titled "Ostrel" beside the main window (its
# id in $main) and gives it the focus.
focus_box() {
  wait_count Ostrel 2 "${1:-15}" || return 1
  local id
  for id in $(windows_titled Ostrel); do
    [ "$id" != "$main" ] && focus "$id" && return 0
  done
  return 1
}

# Focuses window $1.
focus() {
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1" 2>/dev/null
  sleep 0.2
}

keys() { xdotool key --delay 60 "$@" 2>/dev/null; }
type_text() { xdotool type --delay 40 "$1" 2>/dev/null; }

# Sends one line to the software key's control port; prints the reply.
key_control() {
  exec 7<>"/dev/tcp/127.0.0.1/$OSTREL_SOFTU2F_CONTROL" || return 1
  printf '%s\n' "$1" >&7
  local reply
  IFS= read -r -t 10 reply <&7
  exec 7>&- 7<&-
  printf '%s\n' "$reply"
}
