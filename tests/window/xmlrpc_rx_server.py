#!/usr/bin/env python3
"""A stand-in for fldigi's XML-RPC receive text, for tests, on 127.0.0.1.

    xmlrpc_rx_server.py PORT STEPS.json

Speaks text.get_rx_length and text.get_rx (start, length) as fldigi does: both
count bytes of UTF-8, so a read may end inside a character, and the text comes
back as base64 bytes. Each call of text.get_rx_length first applies the next
step of STEPS, a JSON list of objects: "clear" empties the text (its length goes
down), "backspace" erases that many characters at its end, "trim_lines" drops
that many of its first lines (fldigi's line limit), "append" adds text, "hide"
leaves that many of its last bytes out of the length told, "garbage" makes that
many of the following requests answer with a body that is no XML-RPC. Prints the
port once listening.
"""
import json
import sys
import xmlrpc.client
from xmlrpc.server import SimpleXMLRPCRequestHandler, SimpleXMLRPCServer

port = int(sys.argv[1])
with open(sys.argv[2], encoding="utf-8") as f:
    steps = json.load(f)
state = {"text": b"", "step": 0, "garbage": 0, "hide": 0}


class Handler(SimpleXMLRPCRequestHandler):
    rpc_paths = ("/RPC2", "/")

    def do_POST(self):
        if state["garbage"] > 0:
            state["garbage"] -= 1
            length = int(self.headers.get("content-length", 0))
            self.rfile.read(length)
            body = b"<html>this is no XML-RPC answer"
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        super().do_POST()

    def log_message(self, *args):
        pass


def get_rx_length():
    if state["step"] < len(steps):
        step = steps[state["step"]]
        state["step"] += 1
        text = state["text"].decode("utf-8")
        if step.get("clear"):
            text = ""
        if step.get("backspace"):
            text = text[:-step["backspace"]]
        if step.get("trim_lines"):
            text = "".join(text.splitlines(keepends=True)[step["trim_lines"]:])
        state["text"] = (text + step.get("append", "")).encode("utf-8")
        state["hide"] = step.get("hide", 0)
        state["garbage"] += step.get("garbage", 0)
    return len(state["text"]) - state["hide"]


def get_rx(start, length):
    return xmlrpc.client.Binary(state["text"][start:start + length])


server = SimpleXMLRPCServer(("127.0.0.1", port), requestHandler=Handler, logRequests=False, allow_none=True)
server.register_function(get_rx_length, "text.get_rx_length")
server.register_function(get_rx, "text.get_rx")
print(server.server_address[1], flush=True)
server.serve_forever()
