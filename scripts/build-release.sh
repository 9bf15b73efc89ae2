#!/bin/sh
# Builds the release deliverables: build/release/bin/ostrel.exe, ostrelcp.dll
# ostrelsvc.exe and the package ostrel.msi.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh release
cmake --preset release
cmake --build --preset release
echo "Deliverables:"
ls -l build/release/bin/ostrel.exe build/release/bin/ostrelcp.dll build/release/bin/ostrelsvc.exe \
  build/release/bin/ostrel.msi
