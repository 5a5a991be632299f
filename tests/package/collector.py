#!/usr/bin/env python3
"""A statistics collector on 127.0.0.1 for the package test.

Usage: collector.py FOLDER. Writes the port it listens on to FOLDER/port, each request body to
FOLDER/body-<n> (n = 1, 2, ...) byte for byte, and answers with the text in FOLDER/reply
("busy" when that file is missing).
"""
import http.server
import os
import sys

folder = sys.argv[1]


class Collector(http.server.BaseHTTPRequestHandler):
    count = 0
    # A client that stalls is dropped after this many seconds instead of holding the server.
    timeout = 10

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        Collector.count += 1
        with open(os.path.join(folder, "body-%d" % Collector.count), "wb") as out:
            out.write(body)
        try:
            with open(os.path.join(folder, "reply"), "rb") as reply_file:
                reply = reply_file.read()
        except FileNotFoundError:
            reply = b"busy"
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Collector)
with open(os.path.join(folder, "port.new"), "w") as port_file:
    port_file.write(str(server.server_address[1]))
os.rename(os.path.join(folder, "port.new"), os.path.join(folder, "port"))
server.serve_forever()
