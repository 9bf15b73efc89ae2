#!/bin/sh
# Lists what ostrel.msi holds, as msiinfo reads it, and fails when a file,
# registry row, shortcut, upgrade rule or (with the key service) service row
# is missing, or when the package would register code by running it.
# usage: check_package.sh MSI [yes|no]   (yes: the key service is packaged)
set -eu
msi=$1
with_service=${2:-no}
fail() { echo "check-package: $*" >&2; exit 1; }
command -v msiinfo >/dev/null 2>&1 || fail "msiinfo (Debian package msitools) is missing"
[ -f "$msi" ] || fail "no package at $msi"

table() { msiinfo export "$msi" "$1" | tail -n +4 | tr -d '\r'; }
clsid='{69B51358-8181-4214-89C0-5104F42A39F8}'
progid='com.halvardine.Ostrel'
module='Ostrel{7C968EA4-4BA0-4F1D-898D-E9F8D8995CC0}.dll'

echo "== files"; table File | cut -f1-3
echo "== registry"; table Registry | cut -f2-5
echo "== shortcuts"; table Shortcut | cut -f1-5
echo "== services"; table ServiceInstall | cut -f1-3; table ServiceControl | cut -f1-3
echo "== properties"; table Property

files=$(table File | cut -f2,3)
printf '%s\n' "$files" | grep -qx "Manager	ostrel.exe" || fail "ostrel.exe is not in the package"
printf '%s\n' "$files" | grep -qx "LogonComponent	$module" || fail "the logon component is not in the package"
dirs=$(table Component | cut -f1,3)
printf '%s\n' "$dirs" | grep -qx "Manager	INSTALLDIR" || fail "ostrel.exe is not in the program folder"
printf '%s\n' "$dirs" | grep -qx "LogonComponent	System64Folder" || fail "the logon component is not in the System directory"
table Directory | grep -q "^INSTALLDIR	ProgramFiles64Folder	Ostrel$" || fail "the program folder is not Program Files\\Ostrel"

# Registry rows: root, key, name, value, exactly as the component's own
# registration writes them (0 is HKCR, 2 is HKLM).
registry=$(table Registry | cut -f2-5)
expect_row() {
  printf '%s\n' "$registry" | grep -qxF "$1" || fail "registry row missing: $1"
}
tab=$(printf '\t')
expect_row "0${tab}CLSID\\$clsid\\${tab}${tab}$progid"
expect_row "0${tab}CLSID\\$clsid\\ProgID\\${tab}${tab}$progid"
expect_row "0${tab}CLSID\\$clsid\\InprocServer32\\${tab}${tab}[#LogonModule]"
expect_row "0${tab}CLSID\\$clsid\\InprocServer32\\${tab}ThreadingModel${tab}Apartment"
expect_row "0${tab}CLSID\\$clsid\\Version\\${tab}${tab}1.0"
expect_row "0${tab}$progid\\CLSID\\${tab}${tab}$clsid"
expect_row "2${tab}SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\Credential Providers\\$clsid\\${tab}${tab}$progid"
# "#%": an expandable string (REG_EXPAND_SZ), the type the event log reads.
expect_row "2${tab}SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Ostrel\\${tab}EventMessageFile${tab}#%[#LogonModule]"
expect_row "2${tab}SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Ostrel\\${tab}TypesSupported${tab}#7"

table Shortcut | cut -f2,3,5 | grep -qxF "ProgramMenuFolder${tab}Ostrel${tab}[INSTALLDIR]ostrel.exe" ||
  fail "no Start-menu shortcut to ostrel.exe"
for property in Manufacturer ARPPRODUCTICON ARPHELPLINK; do
  table Property | grep -q "^$property	." || fail "property $property is not set"
done
table Property | grep -qx "UpgradeCode	{5D3B8F0E-6C1A-4B57-9E2D-7A4F1C3B9E60}" || fail "the upgrade code changed"
table Upgrade | grep -q "OSTREL_OLDER_FOUND" || fail "no major-upgrade rule"
table LaunchCondition | grep -q "OSTREL_NEWER_FOUND" || fail "no rule against installing over a newer version"
table InstallExecuteSequence | grep -q "^RemoveExistingProducts" || fail "RemoveExistingProducts is not sequenced"

# No self-registration and no custom actions (regsvr32 or anything else);
# no file removal by pattern, which could reach the users files.
[ -z "$(table SelfReg 2>/dev/null)" ] || fail "the package self-registers a module"
[ -z "$(table CustomAction)" ] || fail "the package runs custom actions"
[ -z "$(table RemoveFile)" ] || fail "the package removes files by name or pattern"

if [ "$with_service" = yes ]; then
  printf '%s\n' "$files" | grep -qx "KeyService	ostrelsvc.exe" || fail "ostrelsvc.exe is not in the package"
  table ServiceInstall | cut -f2,4,5 | grep -qx "OstrelKeyService	16	2" ||
    fail "OstrelKeyService is not installed as its own process with automatic start"
  # 163: start on install, stop on install and uninstall, delete on uninstall.
  table ServiceControl | cut -f2,3 | grep -qx "OstrelKeyService	163" ||
    fail "OstrelKeyService is not started, stopped and deleted by the package"
  # Wait 0: a service that does not come up does not roll the package back.
  table ServiceControl | cut -f2,5 | grep -qx "OstrelKeyService	0" ||
    fail "the package waits for OstrelKeyService to run (a failed start would roll it back)"
fi
echo "check-package: ok ($msi)"
