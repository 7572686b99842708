#!/usr/bin/env python3
"""A loopback stand-in for an eLabFTW instance (API version 2), for the eLabFTW tests.

    FAKE_ELABFTW_KEY=KEY fake_elabftw.py --state-dir DIR

(the key comes through the environment, so that no command line carries it)

It makes a throwaway self-signed certificate for 127.0.0.1 with `openssl` in DIR, serves
the instance over HTTPS and listens on a control port (plain HTTP, JSON). Its first line
of standard output is {"https": PORT, "control": PORT, "cert": "DIR/cert.pem"}.

Instance routes (a request without `Authorization: KEY`, the key itself with no scheme,
gets 401):
  GET /api/v2/users/me                 the account: {"userid": 7, "teams": [...]}
  GET /api/v2/{experiments|items}?...  the rows of that kind (the query is logged raw)
  GET /api/v2/{experiments|items}/{n}  one entry, or 404

Control: POST /set {"me"?, "rows"?: {kind: [...]}, "entries"?: {"kind/n": {...}},
"status"?: {"me"|"entities"|"entity": code}, "mode"?: "redirect"|"nonjson", "delay"?: seconds
before each answer}; GET /requests
(method, path, query, whether the key matched); POST /reset.
"""
import argparse
import json
import os
import ssl
import subprocess
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
DEFAULT_ME = {"userid": 7, "teams": [{"id": 1, "name": "Lab A"}]}
STATE = {}
LOG = []
KEY = None


def reset():
    with LOCK:
        STATE.clear()
        STATE.update({"me": DEFAULT_ME, "rows": {}, "entries": {}, "status": {}, "mode": None})
        LOG.clear()


class Instance(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body, content_type="application/json"):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def do_GET(self):
        split = urllib.parse.urlsplit(self.path)
        keyed = self.headers.get("Authorization") == KEY
        with LOCK:
            LOG.append({"method": "GET", "path": split.path, "query": split.query, "keyed": keyed,
                        "accept": self.headers.get("Accept")})
            state = json.loads(json.dumps(STATE))
        time.sleep(state.get("delay", 0))
        if state["mode"] == "redirect":
            self.send_response(302)
            self.send_header("Location", "https://elsewhere.example.test/api/v2/users/me")
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            return
        if not keyed:
            return self.send(401, {"code": 401, "message": "Unauthorized"})
        if state["mode"] == "nonjson":
            return self.send(200, b"<!doctype html><p>Sign in</p>", "text/html")
        parts = split.path.split("/api/v2/", 1)[-1].split("/")
        if parts == ["users", "me"]:
            if "me" in state["status"]:
                return self.send(state["status"]["me"], {"message": "refused"})
            return self.send(200, state["me"])
        if len(parts) == 1 and parts[0] in ("experiments", "items"):
            if "entities" in state["status"]:
                return self.send(state["status"]["entities"], {"message": "refused"})
            return self.send(200, state["rows"].get(parts[0], []))
        if len(parts) == 2 and parts[0] in ("experiments", "items"):
            if "entity" in state["status"]:
                return self.send(state["status"]["entity"], {"message": "refused"})
            entry = state["entries"].get(parts[0] + "/" + parts[1])
            return self.send(200, entry) if entry is not None else self.send(404, {"message": "gone"})
        return self.send(404, {"message": "no such route"})


class Control(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, value):
        data = json.dumps(value).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        with LOCK:
            self.answer(list(LOG))

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        value = json.loads(self.rfile.read(length) or b"null")
        if self.path == "/reset":
            reset()
        elif self.path == "/set":
            with LOCK:
                STATE.update(value or {})
        self.answer({"ok": True})


def main():
    global KEY
    parser = argparse.ArgumentParser()
    parser.add_argument("--state-dir", required=True)
    args = parser.parse_args()
    KEY = os.environ["FAKE_ELABFTW_KEY"]
    cert = os.path.join(args.state_dir, "cert.pem")
    key = os.path.join(args.state_dir, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.chmod(key, 0o600)
    reset()
    instance = ThreadingHTTPServer(("127.0.0.1", 0), Instance)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    instance.socket = context.wrap_socket(instance.socket, server_side=True)
    control = ThreadingHTTPServer(("127.0.0.1", 0), Control)
    for server in (instance, control):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"https": instance.server_address[1], "control": control.server_address[1],
                      "cert": cert}), flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
