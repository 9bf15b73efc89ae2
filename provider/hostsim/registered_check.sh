#!/bin/sh
# The simulation's registry mode end to end: installs the module as the
# manager does (a copy in the System directory, registered with Wine's
# regsvr32), enrols an entry with the software key, runs one logon through
# the registered CLSID and checks the printed line; then removes it all.
# Runs beside the software key (run_with_softkey.sh).
# usage: registered_check.sh WINE_RUN PREFIX DLL LOGON_HOST
set -u
wine_run=$1 prefix=$2 dll=$3 host=$4
name='Ostrel{7C968EA4-4BA0-4F1D-898D-E9F8D8995CC0}'
system="$prefix/drive_c/windows/system32"
installed="C:\\windows\\system32\\$name.dll"

cp "$dll" "$system/$name.dll"
rm -f "$system/$name.xml"
status=0
if ! "$wine_run" "$prefix" regsvr32 /s "$installed" >/dev/null 2>&1; then
  echo "FAIL: regsvr32 of the installed module"
  status=1
fi
line=$("$wine_run" "$prefix" "$host" --registered --enrol CORP bob 'pass word=%' 2>/dev/null | tr -d '\r' |
  tee /dev/stderr | grep '^logon ')
expected='logon domain=CORP user=bob password=pass%20word%3D%25 type=2 package=77'
if [ "$line" = "$expected" ]; then
  echo "ok: $line"
else
  echo "FAIL: got '$line', expected '$expected'"
  status=1
fi
"$wine_run" "$prefix" regsvr32 /s /u "$installed" >/dev/null 2>&1
rm -f "$system/$name.dll" "$system/$name.xml"
exit $status
