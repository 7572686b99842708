#!/usr/bin/env python3
"""Loopback stand-ins for the model endpoints the model probe asks.

Each path prefix is one endpoint: /openai (Bearer), /bare (a bare array), /anthropic
(x-api-key and anthropic-version required), /unauth (401), /notjson, /empty (no models),
/silent (never answers), /ollama (tags and show, one model whose details fail),
/emptyollama (no models), and /zen/v1/models (the vendor list). Every request is appended
to the record file (first argument) as one JSON line with its method, path, lower-cased
headers and body. The chosen port is printed on the first line of standard output.
"""
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

RECORD = sys.argv[1]
LOCK = threading.Lock()

OPENAI_ITEMS = [
    {"id": "gpt-a", "context_length": 4096},
    {"id": "gpt-b", "context_length": 4096.0},
    {"id": 7, "context_length": 1},
    {"id": "gpt-c", "context_length": "8k", "max_model_len": -1, "max_context_length": 2048},
    {"id": "gpt-a"},
]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body):
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body,
        }
        with LOCK, open(RECORD, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry) + "\n")

    def answer(self, status, payload, raw=False):
        data = payload.encode() if raw else json.dumps(payload).encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain" if raw else "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.handle_any("")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.handle_any(self.rfile.read(length).decode("utf-8", "replace"))

    def handle_any(self, body):
        self.record(body)
        path = self.path
        if path.startswith("/silent"):
            time.sleep(30)
            return
        if path == "/ollama/api/tags":
            return self.answer(200, {"models": [{"name": "llama3"}, {"name": 5}, {"name": "qwen"}]})
        if path == "/emptyollama/api/tags":
            return self.answer(200, {"models": []})
        if path in ("/ollama/api/show", "/emptyollama/api/show"):
            model = json.loads(body or "{}").get("model")
            if model == "llama3":
                return self.answer(200, {"model_info": {"general.architecture": "llama",
                                                        "llama.context_length": 8192}})
            return self.answer(500, {"error": "no details"})
        if path.endswith("/api/tags"):
            return self.answer(404, {"error": "not ollama"})
        if path == "/openai/v1/models":
            if not self.headers.get("Authorization", "").startswith("Bearer "):
                return self.answer(401, {"error": "no key"})
            return self.answer(200, {"object": "list", "data": OPENAI_ITEMS})
        if path == "/bare/v1/models":
            return self.answer(200, [{"id": "only"}])
        if path == "/anthropic/v1/models":
            if self.headers.get("x-api-key") and self.headers.get("anthropic-version") == "2023-06-01":
                return self.answer(200, {"data": [{"id": "claude-x"}]})
            return self.answer(401, {"error": "no key"})
        if path == "/unauth/v1/models":
            return self.answer(401, {"error": "unauthorized"})
        if path == "/notjson/v1/models":
            return self.answer(200, "hello", raw=True)
        if path == "/empty/v1/models":
            return self.answer(200, {"data": []})
        if path == "/zen/v1/models":
            return self.answer(200, {"data": [{"id": "z1"}, {"id": "z2", "context_length": 5}]})
        return self.answer(404, {"error": "unknown"})


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
