#!/usr/bin/python3
"""A stand-in for the agent engine's HTTP API as the local gateway calls it: answers in
the "data" envelope, message pages with a next cursor, refusals with a "message", the web
page the engine answers for paths it does not serve, and an event stream at a set cadence.

Usage: fake_gateway_engine.py STATE_DIR PASSWORD
Prints "port N" on its first line once it listens on 127.0.0.1. Every request is appended
to STATE_DIR/requests.jsonl as {"method", "path", "query", "contentType", "body"}. The
behaviour comes from STATE_DIR/mode.json, read again for every request, so a test changes
it between requests. Keys (all optional):
  "sessions":   list of engine sessions for GET /api/session
  "messages":   number of user messages of every conversation (default 0)
  "tail":       engine message items that follow them
  "html":       list of "METHOD /path" that answer the engine's web page (200, text/html)
  "refuse":     {"METHOD /path": [status, body object]}
  "permissions": list for GET /api/permission/request
  "questions":  list for GET /api/question/request
  "active":     object under "data" for GET /api/session/active (default {})
  "session_permissions": {"ses_…": list} for GET /api/session/{id}/permission
  "config":     the object under "data" for GET /api/config and the root twins
  "session_info": {"ses_…": object} under "data" for GET /api/session/{id} (default
                {"id": id})
  "models":     list for GET /api/model (default one model, fake/fake-model)
  "models_empty_first": the first N requests of GET /api/model answer an empty list
  "events":     {"count": N, "per_second": R} for GET /api/event (default 3 at 20/s)
  "root_messages": {"ses_…": list} for GET /session/{id}/message, the root family's turns
                as the engine answers them: a bare list of {"info","parts"} (default [])
  "root_stored": message ids GET /session/{id}/message/{message} answers (others 404)
  "root_permissions": {"folder": list} for GET /permission?directory=folder
  "root_questions": {"folder": list} for GET /question?directory=folder
  "root_events": {"count": N, "per_second": R, "streams": K} for GET /event: each of the
                first K streams (default all) sends N events {"type":"tick","stream","n"}
                and ends; later ones are refused with 503
POST /session/{id}/prompt_async answers 204; POST /session/{id}/abort and
POST /permission/{id}/reply answer true.
"""
import base64
import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STATE = sys.argv[1]
PASSWORD = sys.argv[2]
LOCK = threading.Lock()
MODEL_LISTS = [0]
ROOT_STREAMS = [0]
PAGE = b"<!doctype html><html><head><title>engine</title></head><body>app</body></html>"


def mode():
    try:
        with open(os.path.join(STATE, "mode.json"), encoding="utf-8") as handle:
            return json.load(handle)
    except (FileNotFoundError, ValueError):
        return {}


def item(index, count, tail):
    if index >= count:
        return tail[index - count]
    return {"type": "user", "id": "msg_%04d" % index, "text": "m", "time": {"created": 1000 + index}}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body, content_type="application/json"):
        data = body if isinstance(body, bytes) else json.dumps(body, separators=(",", ":")).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self):
        parsed = urllib.parse.urlsplit(self.path)
        path, query = parsed.path, parsed.query
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        with LOCK:
            with open(os.path.join(STATE, "requests.jsonl"), "a", encoding="utf-8") as log:
                log.write(json.dumps({"method": self.command, "path": path, "query": query,
                                      "contentType": self.headers.get("Content-Type"),
                                      "body": body}) + "\n")
        expected = "Basic " + base64.b64encode(("opencode:" + PASSWORD).encode()).decode()
        if self.headers.get("Authorization") != expected:
            return self.send(401, {"message": "unauthorized"})
        m = mode()
        key = self.command + " " + path
        if key in m.get("html", []):
            return self.send(200, PAGE, "text/html;charset=UTF-8")
        if key in m.get("refuse", {}):
            status, answer = m["refuse"][key]
            return self.send(status, answer)
        q = urllib.parse.parse_qs(query)
        if self.command == "GET" and path == "/api/event":
            return self.events(m.get("events", {}))
        if self.command == "GET" and path == "/event":
            return self.root_events(m.get("root_events", {}))
        folder = q.get("directory", [""])[0]
        if self.command == "GET" and path == "/permission":
            return self.send(200, m.get("root_permissions", {}).get(folder, []))
        if self.command == "GET" and path == "/question":
            return self.send(200, m.get("root_questions", {}).get(folder, []))
        if self.command == "POST" and path.startswith("/permission/") and path.endswith("/reply"):
            return self.send(200, True)
        if self.command == "GET" and path == "/api/session":
            return self.send(200, {"data": m.get("sessions", [])})
        if self.command == "POST" and path == "/api/session":
            sent = json.loads(body or "null")
            return self.send(200, {"data": {"id": "ses_new", "title": sent.get("title", ""),
                                            "location": sent.get("location")}})
        parts = path.strip("/").split("/")
        if self.command == "GET" and len(parts) == 4 and parts[:2] == ["api", "session"] \
                and parts[3] == "message":
            count = int(m.get("messages", 0))
            tail = m.get("tail", [])
            total = count + len(tail)
            limit = int(q.get("limit", ["200"])[0])
            start = int(q.get("cursor", ["0"])[0])
            page = [item(i, count, tail) for i in range(start, min(total, start + limit))]
            answer = {"data": page}
            if start + limit <= total:
                answer["cursor"] = {"next": str(start + limit)}
            return self.send(200, answer)
        if self.command == "GET" and len(parts) == 3 and parts[0] == "session" \
                and parts[2] == "message":
            return self.send(200, m.get("root_messages", {}).get(parts[1], []))
        if self.command == "GET" and len(parts) == 4 and parts[0] == "session" \
                and parts[2] == "message":
            if parts[3] in m.get("root_stored", []):
                return self.send(200, {"info": {"id": parts[3]}, "parts": []})
            return self.send(404, {"name": "NotFoundError", "data": {"message": "not found"}})
        if self.command == "POST" and len(parts) == 3 and parts[0] == "session" \
                and parts[2] == "prompt_async":
            self.send_response(204)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return None
        if self.command == "POST" and len(parts) == 3 and parts[0] == "session" \
                and parts[2] == "abort":
            return self.send(200, True)
        if self.command == "GET" and path == "/api/permission/request":
            return self.send(200, {"data": m.get("permissions", [])})
        if self.command == "GET" and path == "/api/question/request":
            return self.send(200, {"data": m.get("questions", [])})
        if self.command == "GET" and path == "/api/session/active":
            return self.send(200, {"data": m.get("active", {})})
        if self.command == "GET" and len(parts) == 4 and parts[:2] == ["api", "session"] \
                and parts[3] == "permission":
            return self.send(200, {"data": m.get("session_permissions", {}).get(parts[2], [])})
        if self.command == "GET" and path == "/api/model":
            with LOCK:
                MODEL_LISTS[0] += 1
                early = MODEL_LISTS[0] <= int(m.get("models_empty_first", 0))
            models = m.get("models", [{"providerID": "fake", "id": "fake-model"}])
            return self.send(200, {"data": [] if early else models})
        if self.command == "GET" and len(parts) == 3 and parts[:2] == ["api", "session"] \
                and parts[2] != "active":
            return self.send(200, {"data": m.get("session_info", {}).get(parts[2], {"id": parts[2]})})
        if self.command == "PATCH" and len(parts) == 2 and parts[0] == "session":
            sent = json.loads(body or "null")
            return self.send(200, {"id": parts[1], "title": sent.get("title")})
        if path in ("/api/config", "/config", "/global/config", "/config/providers", "/provider"):
            return self.send(200, {"data": m.get("config", {})})
        return self.send(200, {"data": {"method": self.command, "path": path, "query": query,
                                        "contentType": self.headers.get("Content-Type"),
                                        "body": body}})

    def events(self, settings):
        count = int(settings.get("count", 3))
        rate = float(settings.get("per_second", 20))
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        for i in range(count):
            line = "data: " + json.dumps({"type": "tick", "n": i, "at": time.time()}) + "\n\n"
            try:
                self.wfile.write(line.encode())
                self.wfile.flush()
            except OSError:
                return
            time.sleep(1.0 / rate)
        self.close_connection = True

    def root_events(self, settings):
        with LOCK:
            ROOT_STREAMS[0] += 1
            stream = ROOT_STREAMS[0]
        count = int(settings.get("count", 3))
        rate = float(settings.get("per_second", 20))
        if stream > int(settings.get("streams", 1 << 30)):
            return self.send(503, {"message": "not now"})
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            for i in range(count):
                line = "data: " + json.dumps({"type": "tick", "stream": stream, "n": i}) + "\n\n"
                self.wfile.write(line.encode())
                self.wfile.flush()
                time.sleep(1.0 / rate)
        except OSError:
            return
        self.close_connection = True

    do_GET = do_POST = do_DELETE = do_PATCH = do_PUT = handle_any


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
