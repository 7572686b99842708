#!/usr/bin/env python3
"""A TLS stand-in for the cloud's streamed model route, for bench/cloud_bench.cpp.

Usage: relay_sse_peer.py CERT KEY. Prints its port on the first line of standard output.
Every POST answers with the number of server-sent events its JSON body names ("events"),
each sent on its own and stamped with its send time ("t", CLOCK_MONOTONIC nanoseconds, the
clock the benchmark reads on arrival). A short pause between events keeps them apart, as a
model's tokens are, so the figure is each event's delay rather than a queue's.
"""
import json
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PAUSE = 0.0002


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = json.loads(self.rfile.read(length) or b"{}")
        count = int(body.get("events", 1))
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for i in range(count):
            event = ('data: {"i":%d,"t":%d}\n\n' % (i, time.monotonic_ns())).encode()
            self.wfile.write(b"%x\r\n%s\r\n" % (len(event), event))
            self.wfile.flush()
            time.sleep(PAUSE)
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()
        self.close_connection = True


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
