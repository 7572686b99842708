#!/usr/bin/env python3
"""A loopback stand-in for Google's APIs, reached by the connector tests through the
endpoint setting of core/connectors (never by the application's own configuration).

    fake_google.py --state-dir DIR

It makes a throwaway authority with the fake cloud's `make_certificates`, serves HTTPS on
127.0.0.1 and a plain-HTTP control port, and prints one JSON line:

    {"https": PORT, "control": PORT, "ca": "DIR/ca.pem"}

Every request is logged with its URL exactly as it arrived (path and query), its
authorization, user agent, content type and body. What a request gets:

- a scripted answer for its method and exact URL, else for its method and path (the query
  left out); the last answer of a scripted list stays;
- else the stored files of GET /drive/v3/files/{id} (metadata, or the content with
  `alt=media`), POST /revoke answers 200 {};
- else a folder's listing, GET /drive/v3/files with the query `'ID' in parents` (the stored
  files whose metadata "parents" holds ID) or `sharedWithMe = true` (those whose metadata
  has "sharedWithMe": true), folders first then by name, every match on one page; a
  "mimeType = '…'" clause of the query narrows it. GET /drive/v3/drives answers no drives;
- else 404 {"error": {"code": 404, "message": "Requested entity was not found."}}.

A scripted answer is an object: "status" (200), "headers" (an object of extra headers),
one of "json" (a value), "body" (text) or "bodyBytes" (that many "x"), and the triggers
"announce" (the Content-Length sent instead of the real one) and "stall" (seconds to wait
after the head and the first byte, cut short by a reset). Together they give every row of
the connectors' status table: 401, 403 with a www-authenticate scope header or a scope or
rate-limit reason in the body, 429, 5xx, 204, 302, 404, a body of a chosen size, an
over-long announced length, a stall, an HTML page with status 200.

Control requests (JSON):
    POST /reset                          forget scripts, files and the log
    POST /script {method, url, answer}   script one route (answer may be a list)
    POST /file {id, metadata, content}   a Drive file served by id
    GET  /requests                       the log, oldest first
"""
import argparse
import json
import os
import re
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit, parse_qs

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fake_cloud"))
from fake_cloud import make_certificates  # noqa: E402


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset_event = threading.Event()
        self.reset()

    def reset(self):
        self.scripts = {}
        self.files = {}
        self.log = []
        self.reset_event.set()
        self.reset_event = threading.Event()


STATE = State()


def take_script(method, url):
    path = urlsplit(url).path
    for key in ((method, url), (method, path)):
        answers = STATE.scripts.get(key)
        if answers:
            return answers.pop(0) if len(answers) > 1 else answers[0]
    return None


FOLDER = "application/vnd.google-apps.folder"


def listing(query):
    """The stored files a Drive list query names, as Drive orders "folder,name"."""
    parent = re.search(r"'([^']*)' in parents", query)
    kind = re.search(r"mimeType = '([^']*)'", query)
    found = []
    for stored in STATE.files.values():
        meta = stored.get("metadata", {})
        if parent:
            if parent.group(1) not in meta.get("parents", []):
                continue
        elif "sharedWithMe = true" not in query or not meta.get("sharedWithMe"):
            continue
        if kind and meta.get("mimeType") != kind.group(1):
            continue
        found.append(meta)
    return sorted(found, key=lambda m: (m.get("mimeType") != FOLDER, m.get("name", "")))


class GoogleHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self, method):
        length = int(self.headers.get("content-length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        with STATE.lock:
            STATE.log.append({
                "method": method, "url": self.path,
                "authorization": self.headers.get("authorization"),
                "userAgent": self.headers.get("user-agent"),
                "contentType": self.headers.get("content-type"),
                "body": body,
            })
            answer = take_script(method, self.path)
            if answer is None:
                answer = self.stored(method)
            stall_event = STATE.reset_event
        self.send(answer, stall_event)

    def stored(self, method):
        parts = urlsplit(self.path)
        if method == "POST" and parts.path == "/revoke":
            return {"status": 200, "json": {}}
        if method == "GET" and parts.path == "/drive/v3/files":
            return {"status": 200, "json": {"files": listing(parse_qs(parts.query).get("q", [""])[0])}}
        if method == "GET" and parts.path == "/drive/v3/drives":
            return {"status": 200, "json": {"drives": []}}
        prefix = "/drive/v3/files/"
        if method == "GET" and parts.path.startswith(prefix):
            stored = STATE.files.get(parts.path[len(prefix):])
            if stored is not None:
                if parse_qs(parts.query).get("alt") == ["media"]:
                    return {"status": 200, "body": stored.get("content", ""),
                            "headers": {"content-type": "application/octet-stream"}}
                return {"status": 200, "json": stored.get("metadata", {})}
        return {"status": 404,
                "json": {"error": {"code": 404, "message": "Requested entity was not found."}}}

    def send(self, answer, stall_event):
        status = answer.get("status", 200)
        headers = dict(answer.get("headers") or {})
        if "json" in answer:
            payload = json.dumps(answer["json"]).encode()
            headers.setdefault("content-type", "application/json; charset=UTF-8")
        elif "bodyBytes" in answer:
            payload = b"x" * int(answer["bodyBytes"])
        else:
            payload = str(answer.get("body", "")).encode()
            headers.setdefault("content-type", "text/html; charset=UTF-8")
        announced = answer.get("announce", len(payload))
        try:
            self.send_response(status)
            for name, value in headers.items():
                self.send_header(name, value)
            self.send_header("content-length", str(announced))
            self.end_headers()
            stall = answer.get("stall")
            if stall:
                self.wfile.write(payload[:1])
                self.wfile.flush()
                stall_event.wait(float(stall))
                self.close_connection = True
                return
            self.wfile.write(payload)
            if announced != len(payload):
                self.close_connection = True
        except (OSError, ssl.SSLError):
            self.close_connection = True

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")


class ControlHandler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, value, status=200):
        data = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/requests":
            with STATE.lock:
                self.reply(list(STATE.log))
        else:
            self.reply({"error": "unknown control"}, 404)

    def do_POST(self):
        length = int(self.headers.get("content-length") or 0)
        body = json.loads(self.rfile.read(length) or b"{}")
        with STATE.lock:
            if self.path == "/reset":
                STATE.reset()
            elif self.path == "/script":
                answers = body["answer"] if isinstance(body["answer"], list) else [body["answer"]]
                STATE.scripts[(body["method"], body["url"])] = answers
            elif self.path == "/file":
                STATE.files[body["id"]] = {"metadata": body.get("metadata", {}),
                                           "content": body.get("content", "")}
            else:
                self.reply({"error": "unknown control"}, 404)
                return
        self.reply({"ok": True})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state-dir", required=True)
    options = parser.parse_args()
    ca, cert, key = make_certificates(options.state_dir)
    ThreadingHTTPServer.daemon_threads = True
    secure = ThreadingHTTPServer(("127.0.0.1", 0), GoogleHandler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    control = ThreadingHTTPServer(("127.0.0.1", 0), ControlHandler)
    for server in (secure, control):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"https": secure.server_address[1], "control": control.server_address[1],
                      "ca": ca}), flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
