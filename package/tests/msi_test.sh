#!/bin/bash
# ostrel.msi under Wine, as an administrator deploys it: msiexec /i /qn
# installs the programs, the logon component's registry layout (compared key
# by key with what regsvr32 writes for the same module), the event source,
# the Start-menu shortcut and the Add/Remove Programs entry (and the key
# service when the package carries it); msiexec /x removes them and leaves
# both users files; a newer package installed over an older one leaves
# exactly one product with the new files; a repair restores a deleted
# logon component; a key service that cannot start does not roll the
# package back.
#
# usage: msi_test.sh PREFIX BIN_DIR NEXT_MSI NEXT_EXE VERSION NEXT_VERSION WITH_SERVICE [HOLDER_EXE]
#   BIN_DIR       the build's deliverables (ostrel.msi, ostrel.exe, ostrelcp.dll)
#   NEXT_MSI      the same package with version NEXT_VERSION, carrying NEXT_EXE
#   WITH_SERVICE  yes when the packages carry ostrelsvc.exe
#   HOLDER_EXE    manager/tests/ui/holder.cpp, to keep the service's pipe
#                 name taken (without it that part is skipped)
set -u
abs() { case $1 in /*) echo "$1" ;; *) echo "$(pwd)/$1" ;; esac; }
prefix=$(abs "$1") bin=$(abs "$2") next_msi=$(abs "$3") next_exe=$(abs "$4")
version=$5 next_version=$6 with_service=$7 holder=${8:+$(abs "$8")}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/../../cmake/wine-env.sh" "$prefix"
trap '"$WINESERVER" -k 2>/dev/null' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else fail "$what"; fi
}
winpath() { echo "Z:$1" | sed 's|/|\\|g'; }
run() { "$WINE" "$@" 2>/dev/null | tr -d '\r'; return "${PIPESTATUS[0]}"; }
msiexec() { "$WINE" msiexec "$@" >/dev/null 2>&1; }

"$here/../../cmake/wine-run.sh" "$prefix" cmd /c exit >/dev/null 2>&1
"$WINESERVER" -p 2>/dev/null

clsid='{69B51358-8181-4214-89C0-5104F42A39F8}'
progid='com.halvardine.Ostrel'
module_name='Ostrel{7C968EA4-4BA0-4F1D-898D-E9F8D8995CC0}'
system32="$prefix/drive_c/windows/system32"
module="$system32/$module_name.dll"
program_dir="$prefix/drive_c/Program Files/Ostrel"
# Windows puts a per-machine package's shortcut in the common programs menu;
# Wine's installer puts it in the installing user's.
shortcuts() {
  ls -d "$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Ostrel.lnk" \
    "$prefix/drive_c/users/"*"/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Ostrel.lnk" 2>/dev/null
}
shortcut_to_manager() {
  local link
  while IFS= read -r link; do
    strings -a "$link" | grep -qix 'C:.Program Files.Ostrel.ostrel.exe' && return 0
  done < <(shortcuts)
  return 1
}
no_shortcut() { [ -z "$(shortcuts)" ]; }
layout_keys=("HKCR\\CLSID\\$clsid" "HKCR\\CLSID\\$clsid\\ProgID" "HKCR\\CLSID\\$clsid\\InprocServer32"
  "HKCR\\CLSID\\$clsid\\Version" "HKCR\\$progid\\CLSID"
  "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Providers\\$clsid")
event_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Ostrel'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

# Every value of the provider's layout, one "key | name type data" line each.
layout() {
  local key
  for key in "${layout_keys[@]}"; do
    run reg query "$key" | grep -E '^ +[^ ].*REG_' | sed -E 's/^ +//; s/ {4}/ /g' |
      while IFS= read -r value; do printf '%s | %s\n' "$key" "$value"; done
  done
}
layout_gone() { [ -z "$(layout)" ]; }
products() { run reg query "$uninstall_key" /s | grep -cE 'DisplayName +REG_SZ +Ostrel$'; }
product_value() {  # product_value NAME: the value of Ostrel's Add/Remove Programs entry
  run reg query "$uninstall_key" /s | awk -v name="$1" '
    /^HKEY/ { key = $0 } / DisplayName +REG_SZ +Ostrel$/ { ours = key }
    { values[key] = values[key] "\n" $0 }
    END { print values[ours] }' | sed -nE "s/^ +$1 +REG_[A-Z_]+ +//p"
}

# The users files: data the package never touches.
local_users="$system32/$module_name.xml"
remote_dir=$(ls -d "$prefix/drive_c/users/"*/AppData/Local 2>/dev/null | grep -v /Public/ | head -1)
remote_users="$remote_dir/$module_name.xml"
printf '<users hid="local"><user d="HOST" u="alice"/></users>' > "$local_users"
printf '<users hid="remote"><user d="CORP" u="carol"/></users>' > "$remote_users"
users_intact() {
  grep -q 'u="alice"' "$local_users" 2>/dev/null && grep -q 'u="carol"' "$remote_users" 2>/dev/null
}

service_state() { run sc query OstrelKeyService | sed -nE 's/.*STATE +: +[0-9]+ +([A-Z_]+).*/\1/p'; }

echo "== the layout regsvr32 writes for the same module"
mkdir -p "$prefix/drive_c/ostrel-layout"
cp "$bin/ostrelcp.dll" "$prefix/drive_c/ostrel-layout/ostrelcp.dll"
check "regsvr32 registers the module" run regsvr32 /s 'C:\ostrel-layout\ostrelcp.dll'
layout > "$prefix/layout.regsvr32"
check "regsvr32 /u removes it" run regsvr32 /s /u 'C:\ostrel-layout\ostrelcp.dll'
check "nothing of the layout is left" layout_gone
rm -rf "$prefix/drive_c/ostrel-layout"
sed 's/^/  regsvr32: /' "$prefix/layout.regsvr32"

echo "== msiexec /i ostrel.msi /qn"
check "msiexec /i succeeds" msiexec /i "$(winpath "$bin/ostrel.msi")" /qn
check "ostrel.exe in Program Files\\Ostrel" cmp -s "$program_dir/ostrel.exe" "$bin/ostrel.exe"
check "the logon component in the System directory" cmp -s "$module" "$bin/ostrelcp.dll"
layout > "$prefix/layout.msi"
check "the registry layout is the one regsvr32 writes, key by key" \
  diff -u "$prefix/layout.regsvr32" "$prefix/layout.msi"
check "the event source names the module as its message file" \
  sh -c "'$WINE' reg query '$event_key' /v EventMessageFile 2>/dev/null | tr -d '\r' | grep -qiF '$module_name.dll'"
check "its type is REG_EXPAND_SZ, as the event log reads it" \
  sh -c "'$WINE' reg query '$event_key' /v EventMessageFile 2>/dev/null | tr -d '\r' | grep -q 'REG_EXPAND_SZ'"
check "the Start-menu shortcut to ostrel.exe" shortcut_to_manager
check "one Add/Remove Programs entry" [ "$(products)" -eq 1 ]
check "its publisher" [ "$(product_value Publisher)" = Halvardine ]
check "its version" [ "$(product_value DisplayVersion)" = "$version" ]
check "its help link" [ -n "$(product_value HelpLink)" ]
# Windows shows the product icon as DisplayIcon; Wine's installer keeps it
# only as the advertised product's ProductIcon.
product_icon() {
  local icon
  icon=$(product_value DisplayIcon)
  [ -n "$icon" ] || icon=$(run reg query 'HKLM\Software\Classes\Installer\Products' /s |
    sed -nE 's/^ +ProductIcon +REG_SZ +//p' | grep -i 'ostrel.ico$' | head -1)
  [ -n "$icon" ] && [ -f "$prefix/drive_c/$(echo "${icon#?:\\}" | tr '\\' /)" ]
}
check "its icon" product_icon
if [ "$with_service" = yes ]; then
  check "the key service is running" [ "$(service_state)" = RUNNING ]
fi
status=$(cd "$program_dir" && run ostrel.exe /STATUS)
echo "$status" | sed 's/^/  ostrel.exe \/STATUS: /'
check "the installed manager reports the provider registered" \
  sh -c "printf '%s\n' '$status' | grep -qx 'provider	registered'"
check "and its own version" sh -c "printf '%s\n' '$status' | grep -qx 'version	$version'"
if [ "$with_service" = yes ]; then
  check "and the key service running" sh -c "printf '%s\n' '$status' | grep -qx 'key_service	running'"
fi
check "the users files are untouched" users_intact

echo "== msiexec /x ostrel.msi /qn"
check "msiexec /x succeeds" msiexec /x "$(winpath "$bin/ostrel.msi")" /qn
check "ostrel.exe removed" test ! -e "$program_dir/ostrel.exe"
check "the logon component removed" test ! -e "$module"
check "the registry layout removed" layout_gone
check "the event source removed" sh -c "! '$WINE' reg query '$event_key' >/dev/null 2>&1"
check "the shortcut removed" no_shortcut
check "no Add/Remove Programs entry" [ "$(products)" -eq 0 ]
if [ "$with_service" = yes ]; then
  check "the key service deleted" [ -z "$(service_state)" ]
fi
check "both users files are still there, unchanged" users_intact

echo "== a newer package over the older one"
check "the older package installs" msiexec /i "$(winpath "$bin/ostrel.msi")" /qn
check "the newer package installs over it" msiexec /i "$(winpath "$next_msi")" /qn
check "exactly one product installed" [ "$(products)" -eq 1 ]
check "it is the newer version" [ "$(product_value DisplayVersion)" = "$next_version" ]
check "ostrel.exe is the newer build" cmp -s "$program_dir/ostrel.exe" "$next_exe"
if [ "$with_service" = yes ]; then
  check "the key service is running" [ "$(service_state)" = RUNNING ]
fi
check "the logon component is installed" cmp -s "$module" "$bin/ostrelcp.dll"
check "the registry layout is complete" diff -q "$prefix/layout.regsvr32" <(layout)
check "the users files are untouched" users_intact

echo "== a repair restores a deleted logon component"
rm -f "$module"
# The repair as properties (REINSTALL, REINSTALLMODE=omus): Wine's msiexec
# passes the package of "/f" where the installer wants a product code.
check "the repair succeeds" msiexec /i "$(winpath "$next_msi")" REINSTALL=ALL REINSTALLMODE=omus /qn
check "the logon component is back" cmp -s "$module" "$bin/ostrelcp.dll"
check "the users files are untouched" users_intact

echo "== removal of the newer package"
check "msiexec /x succeeds" msiexec /x "$(winpath "$next_msi")" /qn
check "nothing installed" [ "$(products)" -eq 0 ]
check "the logon component removed" test ! -e "$module"
check "the registry layout removed" layout_gone
check "both users files are still there, unchanged" users_intact

if [ "$with_service" = yes ] && [ -n "$holder" ]; then
  echo "== the key service cannot start: the package installs all the same"
  # Another process holds the service's pipe name, so the service cannot
  # serve; the package waits only until the start request is taken.
  "$WINE" "$holder" pipe '\\.\pipe\ostrel-key' 120 >"$prefix/holder.out" 2>/dev/null &
  holder_pid=$!
  for _ in $(seq 100); do grep -q "held=1" "$prefix/holder.out" 2>/dev/null && break; sleep 0.1; done
  check "the pipe name is taken" grep -q "held=1" "$prefix/holder.out"
  check "msiexec /i succeeds (exit 0)" msiexec /i "$(winpath "$bin/ostrel.msi")" /qn
  echo "  key service state: $(service_state)"
  check "ostrel.exe installed" cmp -s "$program_dir/ostrel.exe" "$bin/ostrel.exe"
  check "ostrelsvc.exe installed" cmp -s "$program_dir/ostrelsvc.exe" "$bin/ostrelsvc.exe"
  check "the logon component installed" cmp -s "$module" "$bin/ostrelcp.dll"
  check "the key service registered" [ -n "$(service_state)" ]
  check "EventMessageFile reads back as REG_EXPAND_SZ" \
    sh -c "'$WINE' reg query '$event_key' /v EventMessageFile 2>/dev/null | tr -d '\r' | grep -q 'REG_EXPAND_SZ'"
  check "one Add/Remove Programs entry" [ "$(products)" -eq 1 ]
  kill "$holder_pid" 2>/dev/null; wait "$holder_pid" 2>/dev/null
  check "msiexec /x succeeds" msiexec /x "$(winpath "$bin/ostrel.msi")" /qn
  check "nothing installed" [ "$(products)" -eq 0 ]
fi

echo "== $failures failed"
[ "$failures" -eq 0 ]
