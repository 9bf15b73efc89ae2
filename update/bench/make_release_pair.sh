#!/bin/sh
# Builds the release ostrel.exe of two adjacent commits, for the benchmark's
# "two release builds" case: OUT/old/ostrel.exe and OUT/new/ostrel.exe.
# The sources come from `git archive` (the work tree is not touched). Both
# sides are built in the same source folder, one after the other, so the
# compiler cache serves the second build's unchanged files and it costs
# little more than the files the commit changed. NEW defaults to the latest
# commit that changed code linked into ostrel.exe; OLD is its parent.
# usage: make_release_pair.sh [OUT] [NEW]
set -eu
repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
out=${1:-$repo/build/bench/release-pair}
new=${2:-$(git -C "$repo" log -n 1 --format=%H -- manager common crypto xml key store provider update)}
old=$(git -C "$repo" rev-parse "$new~1")
mkdir -p "$out"
src=$out/src
for side in old new; do
  eval rev=\$$side
  rm -rf "$src" "$out/$side"
  mkdir -p "$src" "$out/$side"
  git -C "$repo" archive "$rev" | tar -x -C "$src"
  (cd "$src" && cmake --preset release >/dev/null && cmake --build --preset release --target ostrel -j 2 >/dev/null)
  cp "$src/build/release/bin/ostrel.exe" "$out/$side/ostrel.exe"
  echo "$side: $(git -C "$repo" log -n 1 --format='%h %s' "$rev")"
done
if cmp -s "$out/old/ostrel.exe" "$out/new/ostrel.exe"; then
  echo "note: the two builds are identical; pass another NEW commit"
fi
ls -l "$out/old/ostrel.exe" "$out/new/ostrel.exe"
