#!/bin/sh
# Registers the logon component with Wine's own regsvr32 from a folder outside
# the System directory, checks every key and value of the layout with
# reg query (and the stored size of ThreadingModel), registers again, then
# removes it twice with regsvr32 /u, each reporting success, and checks that
# nothing is left.
# usage: regsvr32_check.sh WINE_RUN PREFIX DLL SIZE_TOOL
set -u
wine_run=$1 prefix=$2 dll=$3 size_tool=$4
clsid='{69B51358-8181-4214-89C0-5104F42A39F8}'
progid='com.halvardine.Ostrel'
class="HKCR\\CLSID\\$clsid"
cp_key="HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Providers\\$clsid"
failures=0

# Runs a Windows program; its output (without CRs) is in $out, its status returned.
run() {
  out=$("$wine_run" "$prefix" "$@" 2>/dev/null)
  status=$?
  out=$(printf '%s\n' "$out" | tr -d '\r')
  return $status
}
check() {  # check DESCRIPTION COMMAND...
  what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
# has_value KEY (VALUE_NAME|'') EXPECTED_DATA
has_value() {
  if [ -z "$2" ]; then run reg query "$1" /ve; else run reg query "$1" /v "$2"; fi
  printf '%s\n' "$out" | grep -q -F "REG_SZ    $3"
}
missing() { ! run reg query "$1"; }
stored_size() { run "$size_tool" "$1" "$2" && [ "$out" = "$3" ]; }

folder="$prefix/drive_c/ostrel-regsvr32-test"
mkdir -p "$folder"
cp "$dll" "$folder/ostrelcp.dll"
module='C:\ostrel-regsvr32-test\ostrelcp.dll'
installed='C:\windows\system32\Ostrel{7C968EA4-4BA0-4F1D-898D-E9F8D8995CC0}.dll'

layout() {
  check "$1: class default is the ProgID" has_value "$class" '' "$progid"
  check "$1: ProgID subkey" has_value "$class\\ProgID" '' "$progid"
  check "$1: InprocServer32 names the System-directory module" has_value "$class\\InprocServer32" '' "$installed"
  check "$1: ThreadingModel" has_value "$class\\InprocServer32" ThreadingModel Apartment
  check "$1: ThreadingModel is 18 bytes of REG_SZ, no terminator" \
    stored_size "$class\\InprocServer32" ThreadingModel 'type=1 size=18'
  check "$1: Version" has_value "$class\\Version" '' '1.0'
  check "$1: ProgID names the class" has_value "HKCR\\$progid\\CLSID" '' "$clsid"
  check "$1: credential provider entry" has_value "$cp_key" '' "$progid"
}

check "regsvr32 registers" run regsvr32 /s "$module"
layout "first registration"
check "regsvr32 registers again" run regsvr32 /s "$module"
layout "second registration"
for attempt in 1 2; do
  check "regsvr32 /u reports success ($attempt)" run regsvr32 /s /u "$module"
done
check "class key removed" missing "$class"
check "ProgID key removed" missing "HKCR\\$progid"
check "credential provider entry removed" missing "$cp_key"
rm -rf "$folder"
echo "$failures failed checks"
[ "$failures" -eq 0 ]
