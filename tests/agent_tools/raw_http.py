#!/usr/bin/env python3
"""The tools host's endpoint as a raw HTTP peer sees it: plain sockets, no HTTP library
(whose defaults would add headers such as Expect). Usage: raw_http.py PORT TOKEN.
Prints one line per failed case and exits 1 when any failed."""
import json
import socket
import sys

PORT = int(sys.argv[1])
TOKEN = sys.argv[2]
HOST = f"127.0.0.1:{PORT}"
LIST = b'{"jsonrpc":"2.0","id":1,"method":"tools/list"}'


def exchange(data, close_after=False):
    with socket.create_connection(("127.0.0.1", PORT), timeout=10) as s:
        s.sendall(data)
        if close_after:
            s.shutdown(socket.SHUT_WR)
        out = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return out
            out += chunk


def status_and_body(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    if not head.startswith(b"HTTP/1.1 "):
        return 0, None
    return int(head[9:12]), json.loads(body) if body else None


def request(line="POST /mcp HTTP/1.1", headers=None, body=LIST):
    if headers is None:
        headers = [("Host", HOST), ("Authorization", "Bearer " + TOKEN),
                   ("Content-Length", str(len(body)))]
    text = line + "\r\n" + "".join(f"{k}: {v}\r\n" for k, v in headers) + "\r\n"
    return text.encode() + body


def std(extra=(), length=None, auth=None, host=HOST):
    h = [("Host", host), ("Authorization", auth or "Bearer " + TOKEN)]
    if length is not None:
        h.append(("Content-Length", length))
    return h + list(extra)


CASES = [
    ("served", request(), 200, None),
    ("GET", request("GET /mcp HTTP/1.1"), 404, "Not found"),
    ("trailing slash", request("POST /mcp/ HTTP/1.1"), 404, "Not found"),
    ("query", request("POST /mcp?a=1 HTTP/1.1"), 404, "Not found"),
    ("HTTP/1.0", request("POST /mcp HTTP/1.0"), 400, "Invalid request"),
    ("localhost", request(headers=std(length=str(len(LIST)), host=f"localhost:{PORT}")), 400, "Invalid request"),
    ("HOST in capitals", request(headers=[("HOST", HOST), ("Authorization", "Bearer " + TOKEN),
                                          ("Content-Length", str(len(LIST)))]), 200, None),
    ("Origin", request(headers=std([("Origin", "")], str(len(LIST)))), 400, "Invalid request"),
    ("Transfer-Encoding", request(headers=std([("Transfer-Encoding", "chunked")], str(len(LIST)))), 400, "Invalid request"),
    ("Expect", request(headers=std([("Expect", "100-continue")], str(len(LIST)))), 400, "Invalid request"),
    ("lower-case bearer", request(headers=std(length="0", auth="bearer " + TOKEN), body=b""), 401, "Quamor tools permission expired"),
    ("two spaces", request(headers=std(length="0", auth="Bearer  " + TOKEN), body=b""), 401, "Quamor tools permission expired"),
    ("no token, no length", request(headers=[("Host", HOST)], body=b""), 401, "Quamor tools permission expired"),
    ("plus length", request(headers=std(length="+" + str(len(LIST)))), 200, None),
    ("minus length", request(headers=std(length="-1"), body=b""), 400, "Invalid request size"),
    ("letter length", request(headers=std(length="1a"), body=b""), 400, "Invalid request size"),
    ("two lengths", request(headers=std(length="1,1"), body=b""), 400, "Invalid request size"),
    ("65537", request(headers=std(length="65537"), body=b""), 413, "Request too large"),
    ("65536 of white space", request(headers=std(length="65536"), body=LIST + b" " * (65536 - len(LIST))), 200, None),
    ("empty body", request(headers=std(length="0"), body=b""), 400, "Invalid JSON"),
    ("bare number", request(headers=std(length="1"), body=b"5"), 200, None),
]


def main():
    failures = []
    for name, data, status, error in CASES:
        got_status, body = status_and_body(exchange(data))
        if got_status != status or (error is not None and body != {"error": error}):
            failures.append(f"{name}: {got_status} {body}")
    # A client that declares 10 bytes, sends 4 and closes its side.
    got = status_and_body(exchange(request(headers=std(length="10"), body=b'{"a"'), close_after=True))
    if got != (400, {"error": "Incomplete request"}):
        failures.append(f"incomplete: {got}")
    # Sixteen admitted requests wait for their bodies; the seventeenth is busy at once. A
    # partial head takes no connection thread, so it could not make the host busy.
    held = []
    for _ in range(16):
        s = socket.create_connection(("127.0.0.1", PORT), timeout=10)
        s.sendall(request(headers=std(length="10"), body=b""))
        held.append(s)
    busy = None
    for _ in range(200):
        busy = status_and_body(exchange(request()))
        if busy[0] == 503:
            break
    if busy != (503, {"error": "Quamor tools are busy"}):
        failures.append(f"seventeenth: {busy}")
    for s in held:
        s.close()
    for line in failures:
        print(line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
