#!/bin/sh
# Checks the release deliverables the way a Windows administrator's tools
# would see them: 64-bit PE files, the logon component exporting exactly its
# four entry points, no MinGW runtime DLLs, the component carried byte for
# byte inside the manager, and no test-only code in either.
# usage: check-deliverables.sh BUILD_DIR   (deliverables in BUILD_DIR/bin)
set -eu
build=$1
bin=$build/bin
exe=$bin/ostrel.exe
dll=$bin/ostrelcp.dll
svc=$bin/ostrelsvc.exe
objdump=x86_64-w64-mingw32-objdump
fail() { echo "check-deliverables: $*" >&2; exit 1; }

for f in "$exe" "$dll" "$svc"; do
  file "$f" | grep -q 'PE32+ executable.*x86-64' || fail "$f is not a PE32+ x86-64 file"
  if $objdump -p "$f" | grep -iE 'DLL Name: (libstdc\+\+-6|libgcc_s_seh-1|libwinpthread-1)\.dll'; then
    fail "$f needs a MinGW runtime DLL"
  fi
  # The software-key device port exists in test builds only.
  if strings -a -e l "$f" | grep -q -i 'softu2f' || strings -a "$f" | grep -q -i 'softu2f'; then
    fail "$f contains the test device port"
  fi
done
# The key-access library of this build carries no trace of the test device
# port either (no software-key names, no pipe paths, no port functions),
# so nothing that links it later can pull the port in.
has_test_port() {  # has_test_port ARCHIVE
  x86_64-w64-mingw32-nm -C "$1" 2>/dev/null | grep -q -E 'IsSoftKeyPipePath|UseSoftKeyPipe|ConnectSoftKey' ||
    strings -a "$1" | grep -q -i 'softu2f' ||
    strings -a -e l "$1" | grep -F '\\.\pipe\' | grep -q -v -x -F '\\.\pipe\ostrel-key'
}
if [ -f "$build/key/libkey.a" ] && has_test_port "$build/key/libkey.a"; then
  fail "the key-access library contains the test device port"
fi
if [ -n "${OSTREL_TEST_BUILD:-}" ] && [ -f "$OSTREL_TEST_BUILD/key/libkey.a" ] &&
   ! has_test_port "$OSTREL_TEST_BUILD/key/libkey.a"; then
  fail "the test-port check finds nothing even in the test build; the check is broken"
fi

# The logon component's LSA seam (a package number taken from the
# environment) exists in test builds only; the check proves itself on the
# test build's module.
has_lsa_seam() { strings -a "$1" | grep -q -F OSTREL_TEST_NEGOTIATE_PACKAGE; }
if has_lsa_seam "$dll"; then
  fail "ostrelcp.dll contains the LSA test seam"
fi
if [ -n "${OSTREL_TEST_BUILD:-}" ] && [ -f "$OSTREL_TEST_BUILD/bin/ostrelcp.dll" ] &&
   ! has_lsa_seam "$OSTREL_TEST_BUILD/bin/ostrelcp.dll"; then
  fail "the LSA seam check finds nothing even in the test build; the check is broken"
fi

# The manager's stand-in for the credentials prompt (Wine has none) is a
# test-build resource only.
has_test_prompt() { strings -a -e l "$1" | grep -q 'DIALOG_TEST_PROMPT'; }
if has_test_prompt "$exe"; then
  fail "ostrel.exe contains the test credentials prompt"
fi
if [ -n "${OSTREL_TEST_BUILD:-}" ] && [ -f "$OSTREL_TEST_BUILD/bin/ostrel.exe" ] &&
   ! has_test_prompt "$OSTREL_TEST_BUILD/bin/ostrel.exe"; then
  fail "the test-prompt check finds nothing even in the test build; the check is broken"
fi

# Every seam that a test build takes from the environment is named
# OSTREL_TEST_...; none of those names may be in a deliverable.
has_test_names() { { strings -a "$1"; strings -a -e l "$1"; } | grep -q 'OSTREL_TEST_'; }
for f in "$exe" "$dll" "$svc"; do
  if has_test_names "$f"; then fail "$f contains a test seam (OSTREL_TEST_...)"; fi
done
if [ -n "${OSTREL_TEST_BUILD:-}" ] && [ -f "$OSTREL_TEST_BUILD/bin/ostrel.exe" ] &&
   ! has_test_names "$OSTREL_TEST_BUILD/bin/ostrel.exe"; then
  fail "the test-seam name check finds nothing even in the test build; the check is broken"
fi
if [ -n "${OSTREL_TEST_BUILD:-}" ] && [ -f "$OSTREL_TEST_BUILD/bin/ostrelsvc.exe" ] &&
   ! has_test_names "$OSTREL_TEST_BUILD/bin/ostrelsvc.exe"; then
  fail "the test-seam name check finds nothing even in the test build's ostrelsvc.exe; the check is broken"
fi

# The common library's stand-in for the system's file replacement exists in
# test builds only.
has_replace_seam() { x86_64-w64-mingw32-nm -C "$1" 2>/dev/null | grep -q 'SetReplaceFileCallForTest'; }
if [ -f "$build/common/libostrel_common.a" ] && has_replace_seam "$build/common/libostrel_common.a"; then
  fail "the common library contains the file-replace test seam"
fi
if [ -n "${OSTREL_TEST_BUILD:-}" ] && [ -f "$OSTREL_TEST_BUILD/common/libostrel_common.a" ] &&
   ! has_replace_seam "$OSTREL_TEST_BUILD/common/libostrel_common.a"; then
  fail "the file-replace seam check finds nothing even in the test build; the check is broken"
fi

file "$exe" | grep -q '(GUI)' || fail "ostrel.exe is not a GUI program"
# The key service talks to keys only: no users files, no update code, no
# window (the names of those parts' calls and files must not be in it).
if strings -a "$svc" | grep -q -E 'InternetOpen|CryptUnprotectData|CreateWindowEx'; then
  fail "ostrelsvc.exe carries more than key access"
fi

exports=$($objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/\[/ && !/Table/ {print $NF}' | sort | tr '\n' ' ')
[ "$exports" = "DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer " ] ||
  fail "ostrelcp.dll exports '$exports'"

python3 - "$exe" "$dll" <<'PY' || fail "ostrel.exe does not carry ostrelcp.dll as DATA/FL"
import struct, sys
exe = open(sys.argv[1], 'rb').read()
dll = open(sys.argv[2], 'rb').read()
pe = struct.unpack_from('<I', exe, 0x3c)[0]
sections = struct.unpack_from('<H', exe, pe + 6)[0]
opt_size = struct.unpack_from('<H', exe, pe + 20)[0]
opt = pe + 24
rsrc_rva = struct.unpack_from('<I', exe, opt + 112 + 2 * 8)[0]
table = opt + opt_size
def rva_to_off(rva):
    for i in range(sections):
        s = table + 40 * i
        vsize, va, rawsize, raw = struct.unpack_from('<IIII', exe, s + 8)
        if va <= rva < va + max(vsize, rawsize):
            return raw + rva - va
    raise ValueError('rva outside sections')
base = rva_to_off(rsrc_rva)
def name_at(off):
    n = struct.unpack_from('<H', exe, base + off)[0]
    return exe[base + off + 2: base + off + 2 + 2 * n].decode('utf-16-le')
def entries(off):
    named, ids = struct.unpack_from('<HH', exe, base + off + 12)
    for i in range(named + ids):
        name, target = struct.unpack_from('<II', exe, base + off + 16 + 8 * i)
        key = name_at(name & 0x7fffffff) if name & 0x80000000 else name
        yield key, target
for type_key, t in entries(0):
    if type_key != 'DATA': continue
    for name_key, n in entries(t & 0x7fffffff):
        if name_key != 'FL': continue
        for _, leaf in entries(n & 0x7fffffff):
            rva, size = struct.unpack_from('<II', exe, base + leaf)
            off = rva_to_off(rva)
            sys.exit(0 if exe[off:off + size] == dll else 1)
sys.exit(1)
PY
# The package: its files, registry rows, shortcut, upgrade rule and (when
# the key service is built) service rows, as msiinfo lists them.
msi=$bin/ostrel.msi
[ -f "$msi" ] || fail "no package at $msi"
with_service=no
[ -f "$bin/ostrelsvc.exe" ] && with_service=yes
sh "$(dirname "$0")/../package/check_package.sh" "$msi" "$with_service" || fail "ostrel.msi is incomplete"

echo "check-deliverables: ok ($exe, $dll, $svc)"
