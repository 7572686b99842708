#!/usr/bin/python3
"""A stand-in for the agent engine, for the failures the real engine does not produce on
demand. Tests install it as an executable named `opencode`; its behaviour comes from
`fake-mode.json` beside it, because callers start it with a cleared environment.

Commands:
  --version                       prints the configured version
  [--pure] serve --port N ...     a server with Basic authentication ("opencode" and
                                  $OPENCODE_SERVER_PASSWORD): GET /global/health, and
                                  POST /experimental/control-plane/move-session, which
                                  rewrites session.directory in
                                  $XDG_DATA_HOME/opencode/opencode.db
  [--pure] export <id>            prints {"info":{"id":...},"messages":[]} for a session
                                  of that database

Keys of fake-mode.json: "version", "version_exit", "serve" ("ok" or "exit"),
"move_status", "record_directory" (the folder a move records instead of the one asked
for), "export" ("ok", "fail" or "wrong-id").
"""
import base64
import http.server
import json
import os
import sqlite3
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def load_mode():
    try:
        with open(os.path.join(HERE, "fake-mode.json"), encoding="utf-8") as handle:
            return json.load(handle)
    except FileNotFoundError:
        return {}


MODE = load_mode()


def database_path():
    data_home = os.environ.get("XDG_DATA_HOME") or os.path.join(
        os.environ.get("HOME", "/nonexistent"), ".local", "share")
    return os.path.join(data_home, "opencode", "opencode.db")


def record(name, value, append=False):
    with open(os.path.join(HERE, name), "a" if append else "w", encoding="utf-8") as handle:
        handle.write(json.dumps(value) + ("\n" if append else ""))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=None):
        payload = b"" if body is None else json.dumps(body).encode()
        self.send_response(status)
        if body is not None:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def authorised(self):
        expected = "Basic " + base64.b64encode(
            ("opencode:" + os.environ.get("OPENCODE_SERVER_PASSWORD", "")).encode()).decode()
        if self.headers.get("Authorization") == expected:
            return True
        self.answer(401, {"error": "unauthorized"})
        return False

    def do_GET(self):
        if not self.authorised():
            return
        if self.path == "/global/health":
            self.answer(200, {"healthy": True, "version": MODE.get("version", "1.18.32")})
        else:
            self.answer(404, {"error": "not found"})

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        if not self.authorised():
            return
        if self.path != "/experimental/control-plane/move-session":
            self.answer(404, {"error": "not found"})
            return
        request = json.loads(body)
        record("fake-moves.jsonl", {
            "body": body.decode("utf-8", "replace"),
            "content_type": self.headers.get("Content-Type"),
        }, append=True)
        if "move_status" in MODE:
            self.answer(int(MODE["move_status"]), {"error": "refused by the test"})
            return
        directory = MODE.get("record_directory", request["destination"]["directory"])
        connection = sqlite3.connect(database_path())
        try:
            changed = connection.execute(
                "UPDATE session SET directory=? WHERE id=?",
                (directory, request["sessionID"])).rowcount
            connection.commit()
        finally:
            connection.close()
        if changed == 0:
            self.answer(400, {"name": "MoveSessionError",
                              "data": {"message": "Session not found: " + request["sessionID"]}})
            return
        self.answer(200, {})


def serve(args):
    if MODE.get("serve", "ok") == "exit":
        sys.exit(3)
    port = int(args[args.index("--port") + 1])
    host = args[args.index("--hostname") + 1] if "--hostname" in args else "127.0.0.1"
    record("fake-serve.json", {"args": sys.argv[1:], "cwd": os.getcwd(), "env": dict(os.environ),
                               "pid": os.getpid()})
    server = http.server.ThreadingHTTPServer((host, port), Handler)
    server.serve_forever()


def export(session_id):
    how = MODE.get("export", "ok")
    if how == "fail":
        sys.stderr.write("export failed on purpose\n")
        sys.exit(1)
    connection = sqlite3.connect("file:" + database_path() + "?mode=ro", uri=True)
    try:
        row = connection.execute("SELECT id FROM session WHERE id=?", (session_id,)).fetchone()
    finally:
        connection.close()
    if row is None:
        sys.stderr.write("Session not found: " + session_id + "\n")
        sys.exit(1)
    shown = row[0] + "-other" if how == "wrong-id" else row[0]
    sys.stdout.write(json.dumps({"info": {"id": shown}, "messages": []}) + "\n")


def main():
    args = [arg for arg in sys.argv[1:] if arg != "--pure"]
    if args == ["--version"]:
        sys.stdout.write(str(MODE.get("version", "1.18.32")) + "\n")
        sys.exit(int(MODE.get("version_exit", 0)))
    if args and args[0] == "serve":
        serve(args[1:])
    elif len(args) == 2 and args[0] == "export":
        export(args[1])
    else:
        sys.stderr.write("fake opencode: unsupported arguments " + " ".join(sys.argv[1:]) + "\n")
        sys.exit(2)


if __name__ == "__main__":
    main()
