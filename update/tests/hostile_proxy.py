#!/usr/bin/env python3
"""A proxy in front of the update server that misbehaves on purpose, for the
scenarios a correct server never produces.

usage: hostile_proxy.py MODE UPSTREAM_PORT
  wrong-digest  the digest answer names a digest nobody has
  fewer-items   every zip answer is an archive with no items
  slow          zip answers trickle (1 KB every 50 ms), so a person can cancel
  headers       answers every request itself with the request's header
                lines and body, to see what the client sent
Prints "listening on 127.0.0.1:PORT" once ready; serves until killed.
"""
import http.server
import io
import sys
import time
import urllib.request
import zipfile

mode, upstream = sys.argv[1], int(sys.argv[2])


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
        self.send_response(status)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if mode == "slow" and is_zip:
            for at in range(0, len(data), 1024):
                self.wfile.write(data[at:at + 1024])
                self.wfile.flush()
                time.sleep(0.05)
        else:
            self.wfile.write(data)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(f"listening on 127.0.0.1:{server.server_address[1]}", flush=True)
server.serve_forever()
