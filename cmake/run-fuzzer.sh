#!/bin/sh
# Runs one libFuzzer target for a bounded time: a scratch corpus folder first
# (the fuzzer adds what it finds there), the committed seeds second.
# usage: run-fuzzer.sh FUZZER SECONDS WORK_DIR SEED_DIR
set -eu
fuzzer=$1 seconds=$2 work=$3 seeds=$4
mkdir -p "$work"
exec "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
  -print_final_stats=1 "$work" "$seeds"
