#!/bin/bash
# Runs a Windows program under Wine and checks the events it wrote, as Wine
# shows them: Wine keeps no event log, but traces each ReportEventW call
# (event type and number) and its insertion strings on its debug channels.
# Each event becomes one record "type=T id=N | S1 | S2 | ...", with T and N
# in decimal.
#
# usage: expect_events.sh [--has REGEX]... [--once REGEX]... [--not TEXT]... -- COMMAND...
#   --has REGEX   some record matches REGEX (grep -E)
#   --once REGEX  exactly one record matches REGEX
#   --not TEXT    no record and no trace line contains TEXT (a secret)
# Fails when the command fails, or an expectation does not hold.
set -u
has=() once=() forbidden=()
while [ $# -gt 0 ]; do
  case $1 in
    --has) has+=("$2"); shift 2 ;;
    --once) once+=("$2"); shift 2 ;;
    --not) forbidden+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "expect_events: unknown option $1" >&2; exit 2 ;;
  esac
done
trace=$(mktemp "${TMPDIR:-/tmp}/ostrel-events.XXXXXX")
trap 'rm -f "$trace"' EXIT
WINEDEBUG=+eventlog "$@" 2>"$trace"
status=$?
records=$(tr -d '\r' < "$trace" | awk '
  function hex(text,   i, n) {
    n = 0; text = tolower(text); sub(/^ *0x/, "", text)
    for (i = 1; i <= length(text); i++) n = n * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
    return n
  }
  /:ReportEventW \(/ {
    if (record != "") print record
    split($0, part, ",")
    record = sprintf("type=%d id=%d", hex(part[2]), hex(part[4]))
    next
  }
  /:eventlog:ReportEventW L"/ {
    text = $0; sub(/^[^"]*L"/, "", text); sub(/"$/, "", text)
    record = record " | " text
  }
  END { if (record != "") print record }')
printf '%s\n' "$records" | sed 's/^/  event: /'
failures=0
[ "$status" -eq 0 ] || { echo "FAIL: the command exited with $status"; failures=$((failures + 1)); }
for pattern in "${has[@]}"; do
  if printf '%s\n' "$records" | grep -qE "$pattern"; then
    echo "ok: an event matches '$pattern'"
  else
    echo "FAIL: no event matches '$pattern'"; failures=$((failures + 1))
  fi
done
for pattern in "${once[@]}"; do
  count=$(printf '%s\n' "$records" | grep -cE "$pattern")
  if [ "$count" -eq 1 ]; then
    echo "ok: one event matches '$pattern'"
  else
    echo "FAIL: $count events match '$pattern'"; failures=$((failures + 1))
  fi
done
for text in "${forbidden[@]}"; do
  if grep -qF "$text" "$trace"; then
    echo "FAIL: '$text' appears in the trace"; failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]
