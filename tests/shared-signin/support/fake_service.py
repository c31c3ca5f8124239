#!/usr/bin/env python3
"""A stand-in for the platform's sign-in service: HTTPS on 127.0.0.1 for the sign-in tests.

usage: fake_service.py DIR

Makes a throwaway CA (DIR/ca.crt), a second CA that signed nothing (DIR/other-ca.crt) and a
server certificate for 127.0.0.1 with openssl, listens on a free port of 127.0.0.1 and writes the
port to DIR/port once it accepts connections.

Replies come from DIR/replies.json, read anew for every request, keyed by path:
  {"/api/sso/ticket": {"status": 200, "body": "{...}", "headers": {"Name": "value"},
                        "head_delay": 0.0, "body_delay": 0.0}}
head_delay waits before the status line; body_delay sends the head and the first byte of the body,
then waits before the rest. A path that is not listed answers 404.

Every request is appended to DIR/requests.jsonl as one JSON object per line with "method",
"path", "headers" (names in lower case) and "body".

Ends when its standard input reaches its end (the test that started it is gone), or after
ten minutes at the latest.
"""

import http.server
import json
import os
import socketserver
import ssl
import subprocess
import sys
import threading
import time


def make_certificates(folder):
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    for name in ("ca", "other-ca"):
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", name + ".key", "-out", name + ".crt", "-days", "2",
                "-subj", "/CN=sign-in test " + name,
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                  "basicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "server.ext")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    folder = "."
    log_lock = threading.Lock()

    def log_message(self, *args):
        pass

    def replies(self):
        try:
            with open(os.path.join(self.folder, "replies.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def record(self, body):
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        }
        with self.log_lock, open(os.path.join(self.folder, "requests.jsonl"), "a") as f:
            f.write(json.dumps(entry) + "\n")

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self.record(body)
        reply = self.replies().get(self.path.split("?")[0],
                                   {"status": 404, "body": '{"error":"not found"}'})
        time.sleep(float(reply.get("head_delay", 0)))
        payload = reply.get("body", "").encode("utf-8")
        if "body_repeat" in reply:
            payload = payload * int(reply["body_repeat"])
        status = int(reply.get("status", 200))
        self.send_response(status)
        for name, value in reply.get("headers", {}).items():
            self.send_header(name, value)
        if status != 204 and status >= 200:
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(payload)))
        self.send_header("Connection", "close")
        self.end_headers()
        body_delay = float(reply.get("body_delay", 0))
        if body_delay and payload:
            self.wfile.write(payload[:1])
            self.wfile.flush()
            time.sleep(body_delay)
            payload = payload[1:]
        self.wfile.write(payload)
        self.wfile.flush()
        self.close_connection = True

    def do_POST(self):
        try:
            self.answer()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    do_GET = do_POST


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, context, *args, **kwargs):
        self.context = context
        super().__init__(*args, **kwargs)

    def get_request(self):
        sock, address = super().get_request()
        # The handshake runs in the request's own thread, so one stalled client stalls nobody.
        return self.context.wrap_socket(sock, server_side=True,
                                        do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass


def main():
    folder = sys.argv[1]
    make_certificates(folder)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "server.crt"), os.path.join(folder, "server.key"))
    Handler.folder = folder
    server = Server(context, ("127.0.0.1", 0), Handler)
    port_file = os.path.join(folder, "port")
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)

    def watch_stdin():
        sys.stdin.buffer.read()
        os._exit(0)

    def give_up():
        time.sleep(600)
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    threading.Thread(target=give_up, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
