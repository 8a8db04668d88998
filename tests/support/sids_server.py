#!/usr/bin/env python3
"""A telemetry server for the forwarding tests, on 127.0.0.1.

Records every POST's form fields as one JSON line in the log (before it
answers), and answers the requests in turn with the scripted statuses: a
number, a number and a body ("400:frame is no hex"), or "hang" (no answer
for a minute). A 3xx answer sends the client to the same path with a slash
after it, as a web server does when the slash is missing. After the script, every request gets 201. The port it
listens on is written to the port file once it listens. With --tls it
speaks HTTPS with a certificate of its own making, which no client trusts.
"""

import argparse
import json
import os
import ssl
import subprocess
import time
import urllib.parse
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--script", default="")
    parser.add_argument("--tls", action="store_true", help="HTTPS with a self-signed certificate")
    args = parser.parse_args()
    script = [step for step in args.script.split(",") if step]
    lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode("ascii")
            record = {
                "path": self.path,
                "content_type": self.headers.get("Content-Type", ""),
                "fields": dict(urllib.parse.parse_qsl(body, keep_blank_values=True, strict_parsing=True)),
            }
            with lock:
                with open(args.log, "a", encoding="utf-8") as log:
                    log.write(json.dumps(record) + "\n")
                step = script.pop(0) if script else "201"
            if step == "hang":
                time.sleep(60)
                return
            status, _, text = step.partition(":")
            answer = (text or "ok").encode("ascii") + b"\nsecond line\n"
            self.send_response(int(status))
            self.send_header("Content-Type", "text/plain")
            if 300 <= int(status) < 400:
                self.send_header("Location", f"http://127.0.0.1:{server.server_address[1]}{self.path}/")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)

        def log_message(self, *_):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    if args.tls:
        folder = os.path.dirname(os.path.abspath(args.log))
        key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-keyout", key, "-out", cert, "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    temporary = args.port_file + ".part"
    with open(temporary, "w", encoding="ascii") as port_file:
        port_file.write(str(server.server_address[1]))
    os.replace(temporary, args.port_file)
    server.daemon_threads = True
    server.serve_forever()


if __name__ == "__main__":
    main()
