#!/usr/bin/env python3
"""A telemetry server for the forwarding tests, on 127.0.0.1.

Records every POST's form fields as one JSON line in the log (before it
answers), and answers the requests in turn with the scripted statuses: a
number, a number and a body ("400:frame is no hex"), or "hang" (no answer
for a minute). After the script, every request gets 201. The port it
listens on is written to the port file once it listens.
"""

import argparse
import json
import os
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
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)

        def log_message(self, *_):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    temporary = args.port_file + ".part"
    with open(temporary, "w", encoding="ascii") as port_file:
        port_file.write(str(server.server_address[1]))
    os.replace(temporary, args.port_file)
    server.daemon_threads = True
    server.serve_forever()


if __name__ == "__main__":
    main()
