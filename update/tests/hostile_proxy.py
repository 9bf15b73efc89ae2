#!/usr/bin/env python3
"""A proxy in front of the update server that misbehaves on purpose, for the
scenarios a correct server never produces.

usage: hostile_proxy.py MODE UPSTREAM_PORT
  wrong-digest  the digest answer names a digest nobody has
  fewer-items   every zip answer is an archive with no items
  slow          zip answers trickle (1 KB every 50 ms), so a person can cancel
  headers       answers every request itself with the request's header
                lines and body, to see what the client sent
  digest-39, digest-41
                the digest answer's first digest loses or gains a digit
  digest-50mb   a digest answer of 50 MB (with its Content-Length)
  xml-10m       a digest answer of 10 million elements, without a length
  gzip-bomb     a digest answer gzip-encoded, 256 KB inflating to 256 MB
  sig-1gb       signature answers describe a file of 1 GB; other zip
                answers are 404
  zip-4gb       every item of every zip answer declares 4 GB
  short-body    zip answers end 1,000 bytes before their Content-Length
Prints "listening on 127.0.0.1:PORT" once ready; serves until killed.
"""
import gzip
import http.server
import io
import struct
import sys
import time
import urllib.request
import zipfile

mode, upstream = sys.argv[1], int(sys.argv[2])


def signature_of_1gb(real):
    """A well-formed signature, in the real one's format and hash length,
    whose chunks (of the largest size there is, 16 MB) add up to 1 GB."""
    hash_bits = real[6]
    size, chunk, average, k = 1 << 30, 16 << 20, 1 << 20, 24
    out = bytearray(real[:8])
    out[7] = 0  # normalisation
    out += struct.pack("<IIIQIB", 4096, average, chunk, size, size // chunk, k)
    bits = []
    for _ in range(size // chunk):
        # length at or above the average: 0, then (length - average) as q
        # one bits (q = difference >> k), a 0 and the low k bits
        difference = chunk - average
        bits += [0] + [1] * (difference >> k) + [0]
        bits += [(difference >> n) & 1 for n in range(k)]
        bits += [0] * hash_bits
    bits += [0] * (-len(bits) % 8)
    for at in range(0, len(bits), 8):
        out.append(sum(bit << n for n, bit in enumerate(bits[at:at + 8])))
    return bytes(out)


def rezip(data, change):
    """The zip answer with each item's bytes passed through change()."""
    source = zipfile.ZipFile(io.BytesIO(data))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as target:
        for info in source.infolist():
            target.writestr(info.filename, change(source.read(info)))
    return out.getvalue()


def declare_4gb(data):
    """Sets every item's declared size, in local and central headers."""
    data = bytearray(data)
    for signature, at in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
        start = data.find(signature)
        while start >= 0:
            data[start + at:start + at + 4] = struct.pack("<I", 0xFFFFFFF0)
            start = data.find(signature, start + 4)
    return bytes(data)


def gzip_bomb():
    out = io.BytesIO()
    with gzip.GzipFile(fileobj=out, mode="wb", compresslevel=9) as packed:
        packed.write(b"<hashes><f1>")
        block = b" " * (1 << 20)
        for _ in range(256):
            packed.write(block)
        packed.write(b"</f1></hashes>")
    return out.getvalue()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if mode == "headers":
            seen = "".join(f"{name}: {value}\n" for name, value in self.headers.items())
            data = (seen + "body: " + body.decode(errors="replace") + "\n").encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        request = urllib.request.Request(
            f"http://127.0.0.1:{upstream}{self.path}", data=body, method="POST",
            headers={"Content-Type": "application/x-www-form-urlencoded"})
        try:
            with urllib.request.urlopen(request) as answer:
                status, data = answer.status, answer.read()
        except urllib.error.HTTPError as error:
            status, data = error.code, error.read()
        is_zip = "f=zip" in self.path
        if mode == "wrong-digest" and not is_zip and status == 200:
            text = data.decode()
            start = text.index("<f1>") + 4
            data = (text[:start] + "0" * 40 + text[start + 40:]).encode()
        if mode == "fewer-items" and is_zip and status == 200:
            out = io.BytesIO()
            zipfile.ZipFile(out, "w").close()
            data = out.getvalue()
        if mode in ("digest-39", "digest-41") and not is_zip and status == 200:
            text = data.decode()
            start = text.index("<f1>") + 4
            digest = text[start:start + 40]
            digest = digest[:39] if mode == "digest-39" else digest + "0"
            data = (text[:start] + digest + text[start + 40:]).encode()
        if mode == "digest-50mb" and not is_zip:
            status, data = 200, b"<hashes>" + b" " * (50 << 20) + b"</hashes>"
        if mode == "sig-1gb" and is_zip and status == 200:
            if b".sig" in data:
                data = rezip(data, signature_of_1gb)
            else:  # no whole file either: the pass has to end
                status, data = 404, b"Not Found"
        if mode == "zip-4gb" and is_zip and status == 200:
            data = declare_4gb(data)
        if mode == "xml-10m" and not is_zip:
            # No Content-Length: the answer ends when the connection does.
            self.send_response(200)
            self.end_headers()
            self.wfile.write(b"<hashes>")
            piece = b"<a/>" * 100000
            try:
                for _ in range(100):
                    self.wfile.write(piece)
                self.wfile.write(b"</hashes>")
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True
            return
        if mode == "gzip-bomb" and not is_zip:
            data = bomb
            self.send_response(200)
            self.send_header("Content-Encoding", "gzip")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        self.send_response(status)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if mode == "short-body" and is_zip and len(data) > 1000:
            self.wfile.write(data[:-1000])
            self.wfile.flush()
            self.close_connection = True
            return
        if mode == "slow" and is_zip:
            for at in range(0, len(data), 1024):
                self.wfile.write(data[at:at + 1024])
                self.wfile.flush()
                time.sleep(0.05)
        else:
            try:
                self.wfile.write(data)
            except (BrokenPipeError, ConnectionResetError):
                pass  # the client stopped reading, as it should


bomb = gzip_bomb() if mode == "gzip-bomb" else b""
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(f"listening on 127.0.0.1:{server.server_address[1]}", flush=True)
server.serve_forever()
