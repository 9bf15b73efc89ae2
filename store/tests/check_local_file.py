#!/usr/bin/env python3
"""Checks a Local users file written by the Windows build, with readers of its own.

usage: check_local_file.py WORKDIR WRITER_EXE OPENER_EXE EMULATOR...

Runs WRITER_EXE (through the emulator) to write one Local entry into WORKDIR,
then checks, without any of the store's code:
  - the document: UTF-8 mark, root, "users", one "u" whose attributes are
    d, u, p, ke, k, kp in this order, ke = "2347", kp = "0" (read with expat);
  - the base64 of "p" and "k" in the raw bytes: standard alphabet, "=" padding,
    CR LF after every 72 characters and nowhere else;
  - both blobs open with CryptUnprotectData and the entropy "PopupNotice"
    (OPENER_EXE), to the 2000-byte password block and the 2347-byte record,
    and do not open without that entropy;
  - the file's DACL lets nobody in but SYSTEM, Administrators and (where the
    platform derives the DACL from the Unix owner, as Wine does) the owner.
Exit code 0 when everything holds.
"""
import base64
import os
import re
import shutil
import subprocess
import sys
import xml.parsers.expat

FILE_NAME = "Ostrel{7C968EA4-4BA0-4F1D-898D-E9F8D8995CC0}.xml"
ALPHABET = re.compile(rb"^[A-Za-z0-9+/]*={0,2}$")
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)
    return condition


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def run(emulator, *args):
    result = subprocess.run(list(emulator) + list(args), capture_output=True, text=True, timeout=300)
    return result.returncode, result.stdout


def entry_attributes(text):
    """Attributes of each element, in document order, as (name, [(attr, value)])."""
    elements = []
    parser = xml.parsers.expat.ParserCreate()
    parser.ordered_attributes = True

    def start(name, attrs):
        elements.append((name, list(zip(attrs[0::2], attrs[1::2]))))

    parser.StartElementHandler = start
    parser.Parse(text, True)
    return elements


def raw_value(raw, name):
    found = re.findall(rb'\s' + name.encode() + rb'="([^"]*)"', raw)
    check(len(found) == 1, f'one raw "{name}" attribute (found {len(found)})')
    return found[0] if found else b""


def check_base64_lines(name, value):
    lines = value.split(b"\r\n")
    body = b"".join(lines)
    check(b"\r" not in body and b"\n" not in body, f'"{name}": line breaks only as CR LF')
    for i, line in enumerate(lines[:-1]):
        check(len(line) == 72, f'"{name}": line {i} has {len(line)} characters, not 72')
    check(len(lines[-1]) < 72 or lines[-1] == b"", f'"{name}": last line shorter than 72')
    check(len(lines[-1]) > 0 or len(body) % 72 == 0, f'"{name}": no trailing break inside a line')
    check(ALPHABET.match(body) is not None, f'"{name}": standard base64 alphabet with "=" padding')
    check(len(body) % 4 == 0, f'"{name}": whole base64 groups')
    return base64.b64decode(body, validate=True)


def main():
    workdir, writer, opener = sys.argv[1:4]
    emulator = sys.argv[4:]
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    code, out = run(emulator, writer, windows_path(workdir))
    if not check(code == 0, f"writer exit code {code}: {out}"):
        return 1
    users_file = os.path.join(workdir, FILE_NAME)
    raw = open(users_file, "rb").read()

    check(raw.startswith(b"\xEF\xBB\xBF"), "UTF-8 byte-order mark")
    check(raw[3:].startswith(b'<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>\r\n'),
          "declaration line")
    elements = entry_attributes(raw[3:])
    names = [name for name, _ in elements]
    check(names == ["e", "users", "u"], f"elements e, users, u (got {names})")
    entry = dict(elements[2][1]) if len(elements) == 3 else {}
    order = [attr for attr, _ in elements[2][1]] if len(elements) == 3 else []
    check(order == ["d", "u", "p", "ke", "k", "kp"], f"attribute order d u p ke k kp (got {order})")
    check(entry.get("d") == "CORP" and entry.get("u") == "alice", "domain and user name")
    check(entry.get("ke") == "2347", f'ke = "2347" (got {entry.get("ke")!r})')
    check(entry.get("kp") == "0", f'kp = "0" (got {entry.get("kp")!r})')

    blobs = {}
    for name in ("p", "k"):
        value = raw_value(raw, name)
        blobs[name] = check_base64_lines(name, value)
        parsed = entry.get(name, "").replace(" ", "").encode()  # expat turns CR LF into spaces
        check(parsed == value.replace(b"\r\n", b""), f'"{name}" reads the same through expat')

    expected = {
        "p": "Sample-Pa55".encode("utf-16-le").ljust(2000, b"\0"),
        "k": open(os.path.join(workdir, "record.bin"), "rb").read(),
    }
    check(len(expected["k"]) == 2347, "record plaintext is 2347 bytes")
    for name, blob in blobs.items():
        blob_file = os.path.join(workdir, name + ".blob")
        plain_file = os.path.join(workdir, name + ".plain")
        open(blob_file, "wb").write(blob)
        code, out = run(emulator, opener, "unprotect", "PopupNotice", windows_path(blob_file),
                        windows_path(plain_file))
        if check(code == 0, f'"{name}" opens with entropy PopupNotice ({out.strip()})'):
            plain = open(plain_file, "rb").read()
            check(plain == expected[name], f'"{name}" plaintext ({len(plain)} bytes) as stored')
        code, _ = run(emulator, opener, "unprotect", "-", windows_path(blob_file), windows_path(plain_file))
        check(code == 1, f'"{name}" does not open without the entropy')
        code, _ = run(emulator, opener, "unprotect", "PopupNoticE", windows_path(blob_file),
                      windows_path(plain_file))
        check(code == 1, f'"{name}" does not open with another entropy')

    code, out = run(emulator, opener, "dacl", windows_path(users_file))
    fields = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    dacl, owner = fields.get("dacl", ""), fields.get("owner", "")
    print("Local file owner:", owner, "DACL:", dacl)
    check(code == 0 and dacl.startswith("D:"), "DACL readable")
    aces = re.findall(r"\(([^)]*)\)", dacl)
    check(len(aces) > 0, "DACL has entries (a null or empty DACL is not the restricted one)")
    for ace in aces:
        parts = ace.split(";")
        sid = parts[-1] if parts else ""
        if parts and parts[0] == "A":
            check(sid in ("SY", "BA", owner), f"DACL entry for {sid} (only SYSTEM, Administrators, owner)")
    if dacl == "D:P(A;;FA;;;SY)(A;;FA;;;BA)":
        print("DACL is exactly the protected SYSTEM + Administrators one")
    else:
        print("DACL as the platform derives it (no descriptor storage); no other account is allowed")

    print("OK" if not failures else f"{len(failures)} failure(s)")
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main())
