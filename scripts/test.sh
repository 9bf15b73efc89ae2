#!/bin/bash
# Builds and runs every test of Ostrel on Debian 12:
#   1. native portable code and tools under AddressSanitizer + UBSan,
#   2. the libFuzzer targets, each for a bounded time on its seed corpus,
#   3. the Windows build's tests under Wine (private prefix, headless X),
#   4. the release deliverables' checks.
# Ends with one line "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
run_start=$SECONDS
sh scripts/install-deps.sh test || exit 1
timings="packages $((SECONDS - run_start))s"

jobs=$(nproc)
logs=build/test-logs
mkdir -p "$logs"
passed=0 failed=0 broken=""

# Adds a ctest run's counts to the totals; a stage that could not build or
# run counts as one failure.
count() {  # count STAGE LOGFILE STATUS
  local line p f total
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$2" | tail -1)
  if [ -n "$line" ]; then
    f=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
    total=$(echo "$line" | sed -E 's/.* out of ([0-9]+).*/\1/')
    p=$((total - f))
    passed=$((passed + p)); failed=$((failed + f))
    [ "$f" -eq 0 ] || broken="$broken $1"
  elif [ "$3" -ne 0 ]; then
    failed=$((failed + 1)); broken="$broken $1"
  fi
}

stage() {  # stage NAME COMMAND...
  local name=$1; shift
  local start=$SECONDS
  echo "=== $name"
  "$@" 2>&1 | tee "$logs/$name.log"
  local status=${PIPESTATUS[0]}
  timings="$timings, $name $((SECONDS - start))s"
  count "$name" "$logs/$name.log" "$status"
  return 0
}

native() {
  cmake --preset asan >/dev/null && cmake --build --preset asan -j "$jobs" &&
    ctest --preset asan -j "$jobs"
}

fuzz() {
  cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "$jobs" &&
    ctest --preset fuzz -j "$jobs"
}

windows() {
  cmake --preset windows >/dev/null && cmake --build --preset windows -j "$jobs" &&
    xvfb-run -a -s "-screen 0 1280x1024x24 -r" ctest --preset windows -j "$jobs"
  local status=$?
  /usr/lib/wine/wineserver64 -k 2>/dev/null || true
  return $status
}

release() {
  cmake --preset release >/dev/null && cmake --build --preset release -j "$jobs" &&
    OSTREL_TEST_BUILD=build/windows sh scripts/check-deliverables.sh build/release
}

stage native native
stage fuzz fuzz
stage windows windows
echo "=== release"
release_start=$SECONDS
if release 2>&1 | tee "$logs/release.log"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); broken="$broken release"
fi
timings="$timings, release $((SECONDS - release_start))s"

echo "time per stage: $timings; total $((SECONDS - run_start))s"

[ -z "$broken" ] || echo "failing stages:$broken"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
