#!/usr/bin/env python3
"""A loopback stand-in for the maker's cloud service, shared by every cloud test.

Started by the test harness with a private state folder:

    fake_cloud.py --state-dir DIR --device-prefix PREFIX

It makes a throwaway certificate authority and a server certificate for 127.0.0.1 with
`openssl` in DIR (nothing is committed, keys are 0600), serves the cloud routes over HTTPS
and over plain HTTP (for the origin checks and storage links), and listens on a control
port (plain HTTP, JSON). Its first line of standard output is one JSON object:

    {"https": PORT, "http": PORT, "control": PORT, "ca": "DIR/ca.pem"}

The fake is strict: a request to a known route whose method, headers or body shape differ
from what the client must send gets 400 {"error": {"code": "fake_rejected", ...}} and is
logged with the reason, so a drifting client fails its test. See README.md for the routes
and the control requests.
"""
import argparse
import glob
import importlib
import io
import json
import os
import re
import secrets
import select
import socket
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))


def load_peer(name, path):
    folder = os.path.dirname(os.path.abspath(path))
    if folder not in sys.path:
        sys.path.insert(0, folder)
    return importlib.import_module(name)


# The relayed model routes answer with the scripted replies of the engine tests' model
# stand-ins, so one conversation script works against either.
CHAT = load_peer("fake_model_server", os.path.join(HERE, "..", "acp", "fake_model_server.py"))
RESPONSES = load_peer("fake_responses_server", os.path.join(HERE, "..", "acp", "fake_responses_server.py"))


class Rejected(Exception):
    pass


class State:
    def __init__(self, prefix):
        self.lock = threading.Lock()
        # Wakes held answers on a release or a reset.
        self.changed = threading.Condition(self.lock)
        self.released = 0
        self.holding = 0
        self.prefix = prefix
        self.reset()

    def reset(self):
        with getattr(self, "lock", threading.Lock()):
            self.log = []
            self.scripts = {}  # (method, path) -> list of answers; the last one stays
            self.devices = {}  # device_code -> {"state": ..., "device": {...}}
            self.tokens = {}   # access token -> device_code
            self.accounts = {}  # access token -> account answer
            for module in MODULES:
                if hasattr(module, "reset"):
                    module.reset()
            self.generation = getattr(self, "generation", 0) + 1
            self.changed.notify_all()


STATE = None


def make_certificates(folder):
    """A CA and a server certificate for 127.0.0.1 and localhost, valid for two days."""
    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    old = os.umask(0o077)
    try:
        run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Fake cloud test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
        with open(os.path.join(folder, "server.ext"), "w") as ext:
            ext.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                      "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
        run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    finally:
        os.umask(old)
    return os.path.join(folder, "ca.pem"), os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")


# --- request shapes -----------------------------------------------------------------------

def header_values(handler, name):
    return handler.headers.get_all(name) or []


def require(condition, reason):
    if not condition:
        raise Rejected(reason)


def json_body(handler, body):
    require(header_values(handler, "content-type") == ["application/json"],
            "content-type must be exactly one application/json")
    try:
        value = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise Rejected("the body is not JSON")
    require(isinstance(value, dict), "the body must be a JSON object")
    return value


def no_body(handler, body):
    require(not header_values(handler, "content-type"), "a request without a body has no content-type")
    require(body == b"", "this request has no body")


def bearer(handler):
    values = header_values(handler, "authorization")
    require(len(values) == 1, "exactly one authorization header is needed")
    require(values[0].startswith("Bearer "), "authorization must be a Bearer token")
    return values[0][len("Bearer "):]


def no_bearer(handler):
    require(not header_values(handler, "authorization"), "sign-in requests carry no authorization")


def issued(token):
    with STATE.lock:
        return token in STATE.tokens


# --- routes -------------------------------------------------------------------------------

def device_start(handler, body):
    no_bearer(handler)
    value = json_body(handler, body)
    require(set(value) == {"label"} and isinstance(value["label"], str),
            "the body must be {\"label\": text} alone")
    code = "dc-" + secrets.token_hex(8)
    user = secrets.token_hex(2).upper() + "-" + secrets.token_hex(2).upper()
    with STATE.lock:
        STATE.devices[code] = {"state": "pending", "label": value["label"], "device": None}
        STATE.latest = code
    uri = "https://cloud.example.test/device"
    return 200, {"device_code": code, "user_code": user, "verification_uri": uri,
                 "verification_uri_complete": uri + "?user_code=" + user,
                 "expires_in": 600, "interval": 1}


def device_poll(handler, body):
    no_bearer(handler)
    value = json_body(handler, body)
    require(set(value) == {"device_code"} and isinstance(value["device_code"], str),
            "the body must be {\"device_code\": text} alone")
    with STATE.lock:
        entry = STATE.devices.get(value["device_code"])
        if entry is None or entry["state"] == "expired":
            return 400, {"error": "expired_token"}
        if entry["state"] == "denied":
            return 400, {"error": "access_denied"}
        if entry["state"] == "pending":
            return 400, {"error": "authorization_pending"}
        return 200, entry["device"]


def account(handler, body):
    token = bearer(handler)
    no_body(handler, body)
    with STATE.lock:
        code = STATE.tokens.get(token)
        if code is None:
            return 401, {"error": {"message": "This device is not signed in.", "code": "device_unauthorized"}}
        if token in STATE.accounts:
            return 200, STATE.accounts[token]
        device = STATE.devices[code]["device"]
        return 200, {"user_id": device.get("user_id"), "lab_name": device.get("lab_name"),
                     "role": device.get("role"), "cloud_history_enabled": device.get("cloud_history_enabled")}


def relayed(handler, body, method):
    """The relay always sends the device token and a JSON content type, also for GET."""
    token = bearer(handler)
    require(header_values(handler, "content-type") == ["application/json"],
            "relayed requests carry content-type application/json")
    require(issued(token), "the relay must send a device token this service issued")
    if method == "GET":
        require(body == b"", "a relayed GET has no body")
        return None
    try:
        value = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise Rejected("the relayed body is not JSON")
    require(isinstance(value, dict), "the relayed body must be a JSON object")
    return value


def models(handler, body):
    relayed(handler, body, "GET")
    return 200, {"object": "list", "data": [{"id": "quamor-default", "object": "model"}]}


def lab_search(handler, body):
    relayed(handler, body, "POST")
    return 200, {"results": []}


def composio_agent(handler, body):
    relayed(handler, body, "POST")
    return 200, {"ok": True}


def streamed(peer):
    def route(handler, body):
        relayed(handler, body, "POST")
        # The model stand-ins read the request themselves; hand them the body again.
        handler.rfile = io.BytesIO(body)
        peer.Handler.do_POST(handler)
        return None, None
    return route


ROUTES = {
    ("POST", "/api/desktop/device/start"): device_start,
    ("POST", "/api/desktop/device/poll"): device_poll,
    ("GET", "/api/desktop/lab/account"): account,
    ("POST", "/api/llm/v1/chat/completions"): streamed(CHAT),
    ("POST", "/api/llm/v1/responses"): streamed(RESPONSES),
    ("GET", "/api/llm/v1/models"): models,
    ("POST", "/api/desktop/lab/search"): lab_search,
    ("POST", "/api/desktop/lab/composio/agent"): composio_agent,
}


class Raw:
    """A route's answer sent as it stands: bytes with their own headers (downloads, gzip)."""

    def __init__(self, status, data, headers=None):
        self.status, self.data, self.headers = status, data, dict(headers or {})


# Later subsystems keep their routes in modules of their own, `routes_*.py` beside this file.
# A module defines `install(cloud)`, which gets this module (its helpers and `cloud.STATE`),
# and may define:
#   PATTERNS  a list of (method, regular expression over the whole path, route); a route is
#             called as route(handler, body, match) and answers (status, JSON value) or Raw.
#             While `handler.checking` is true (a scripted answer replaces the route's) the
#             route only checks the request's shape and changes no state.
#   reset()   called with STATE.lock held when the control port resets the fake.
#   CONTROL   {name: function(value) -> JSON answer}, reached as POST /module/{name} on the
#             control port (names are prefixed by the module's own word to stay apart).
MODULES = []
PATTERNS = []
MODULE_CONTROL = {}


def load_modules():
    for path in sorted(glob.glob(os.path.join(HERE, "routes_*.py"))):
        module = load_peer(os.path.splitext(os.path.basename(path))[0], path)
        module.install(sys.modules[__name__])
        MODULES.append(module)
        for method, pattern, route in getattr(module, "PATTERNS", []):
            PATTERNS.append((method, re.compile(pattern), route))
        MODULE_CONTROL.update(getattr(module, "CONTROL", {}))


def find_pattern(method, path):
    for known, pattern, route in PATTERNS:
        match = pattern.fullmatch(path) if known == method else None
        if match:
            return route, match
    return None, None


class CloudHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    scheme = "https"
    checking = False

    def log_message(self, *args):
        pass

    def send_json(self, value, status=200, headers=None):
        data = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        for name, header in (headers or {}).items():
            self.send_header(name, header)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def send_raw(self, answer):
        self.send_response(answer.status)
        for name, header in answer.headers.items():
            self.send_header(name, header)
        self.send_header("Content-Length", str(len(answer.data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(answer.data)
        self.close_connection = True

    def read_body(self):
        if self.headers.get_all("transfer-encoding"):
            raise Rejected("requests to the cloud are never chunked")
        lengths = self.headers.get_all("content-length") or []
        require(len(lengths) <= 1, "one content-length at most")
        length = int(lengths[0]) if lengths else 0
        return self.rfile.read(length) if length else b""

    def handle_any(self):
        method = self.command
        path = self.path.split("?", 1)[0]
        entry = {"scheme": self.scheme, "method": method, "target": self.path,
                 "headers": [[k.lower(), v] for k, v in self.headers.items()], "body": ""}
        try:
            # Logged once its body is in, so that no reader of the log sees a request without
            # the body it carries; a request whose body is refused is logged all the same.
            try:
                body = self.read_body()
                entry["body"] = body.decode("utf-8", "replace")
            finally:
                with STATE.lock:
                    STATE.log.append(entry)
            route = ROUTES.get((method, path))
            if route is None:
                found, match = find_pattern(method, path)
                if found is not None:
                    route = lambda handler, body, found=found, match=match: found(handler, body, match)
            script = self.take_script(method, path)
            if route is None and script is None:
                self.send_json({"error": {"message": "No such route.", "code": "not_found"}}, 404)
                return
            if route is not None and not (script and script.get("lenient")):
                # The shape is checked first so that a scripted answer never hides a drift.
                if script is not None:
                    check_only(route, self, body)
                else:
                    answer = route(self, body)
                    if isinstance(answer, Raw):
                        self.send_raw(answer)
                        return
                    status, value = answer
                    if status is not None:
                        self.send_json(value, status)
                    return
            self.scripted(script)
        except Rejected as why:
            entry["rejected"] = str(why)
            self.send_json({"error": {"message": "Fake cloud refused the request: %s." % why,
                                      "code": "fake_rejected"}}, 400)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def take_script(self, method, path):
        with STATE.lock:
            queue = STATE.scripts.get((method, path))
            if not queue:
                return None
            return queue.pop(0) if len(queue) > 1 else queue[0]

    def scripted(self, answer):
        if answer.get("hold") and not self.held():
            return
        delay = answer.get("delay", 0)
        if delay:
            time.sleep(delay)
        mode = answer.get("mode", "answer")
        if mode == "hang":
            self.hang()
            return
        if mode == "close":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if mode == "redirect":
            self.send_response(answer.get("status", 302))
            self.send_header("Location", answer.get("location", "https://elsewhere.example.test/"))
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            return
        if mode == "html200":
            page = b"<!doctype html><html><head><title>Sign in</title></head><body>Portal</body></html>"
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(page)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(page)
            self.close_connection = True
            return
        status = answer.get("status", 200)
        headers = answer.get("headers", {})
        body = answer.get("body", "")
        if not isinstance(body, str):
            body = json.dumps(body)
            headers = {"Content-Type": "application/json", **headers}
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Connection", "close")
        chunks = answer.get("chunks")
        if chunks is not None:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for piece in chunks:
                data = piece.get("data", "").encode()
                if data:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
                    self.wfile.flush()
                if piece.get("pause"):
                    time.sleep(piece["pause"])
            self.wfile.write(b"0\r\n\r\n")
        else:
            data = body.encode()
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        self.close_connection = True

    def held(self):
        """Waits until the control port releases held answers; false after a reset."""
        with STATE.changed:
            mark, generation = STATE.released, STATE.generation
            STATE.holding += 1
            STATE.changed.wait_for(
                lambda: STATE.released != mark or STATE.generation != generation, timeout=120)
            STATE.holding -= 1
            return STATE.generation == generation

    def hang(self):
        """Never answers: waits until the client goes away or the fake is reset."""
        generation = STATE.generation
        self.close_connection = True
        while STATE.generation == generation:
            readable, _, _ = select.select([self.connection], [], [], 0.1)
            if readable:
                try:
                    # Peeks at the TCP stream under TLS: an empty read means the client left.
                    if not socket.socket.recv(self.connection, 1, socket.MSG_PEEK):
                        return
                except (OSError, ssl.SSLError):
                    return

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = handle_any


def check_only(route, handler, body):
    """Runs a route's shape checks without its answer (a scripted answer replaces it)."""
    wfile, send = handler.wfile, handler.send_json
    handler.wfile = io.BytesIO()
    handler.send_json = lambda *args, **kwargs: None
    handler.checking = True
    try:
        if route in (ROUTES[("POST", "/api/llm/v1/chat/completions")], ROUTES[("POST", "/api/llm/v1/responses")]):
            relayed(handler, body, "POST")
        else:
            with STATE.lock:
                saved = (dict(STATE.devices), dict(STATE.tokens))
            route(handler, body)
            with STATE.lock:
                STATE.devices, STATE.tokens = saved
    finally:
        handler.wfile, handler.send_json = wfile, send
        handler.checking = False


class PlainHandler(CloudHandler):
    scheme = "http"


def issue_device(code, overrides):
    token = STATE.prefix + secrets.token_hex(16)
    device = {"user_id": "user-" + secrets.token_hex(4), "access_token": token,
              "lab_id": "lab-" + secrets.token_hex(4), "lab_name": "Fake Lab", "role": "member",
              "cloud_history_enabled": True}
    device.update(overrides or {})
    STATE.devices[code]["device"] = device
    STATE.devices[code]["state"] = "granted"
    if device.get("access_token"):
        STATE.tokens[device["access_token"]] = code
    return device


class ControlHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    ports = {}

    def log_message(self, *args):
        pass

    def answer(self, value, status=200):
        data = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/health":
            self.answer({"ok": True, **self.ports})
        elif self.path == "/requests":
            with STATE.lock:
                self.answer(list(STATE.log))
        elif self.path == "/held":
            with STATE.lock:
                self.answer({"holding": STATE.holding})
        else:
            self.answer({"error": "unknown control request"}, 404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        try:
            value = json.loads(self.rfile.read(length) or b"{}")
        except ValueError:
            self.answer({"error": "the control body is not JSON"}, 400)
            return
        if self.path == "/reset":
            STATE.reset()
            self.answer({"ok": True})
        elif self.path.startswith("/module/"):
            control = MODULE_CONTROL.get(self.path[len("/module/"):])
            if control is None:
                self.answer({"error": "unknown control request"}, 404)
            else:
                self.answer(control(value))
        elif self.path == "/script":
            key = (value.get("method", "GET"), value.get("path", "/"))
            answers = value.get("answers") or [value.get("answer", {})]
            with STATE.lock:
                STATE.scripts[key] = list(answers)
            self.answer({"ok": True})
        elif self.path == "/device":
            with STATE.lock:
                code = value.get("device_code") or getattr(STATE, "latest", None)
                entry = STATE.devices.get(code)
                if entry is None:
                    self.answer({"error": "no such device code"}, 404)
                    return
                action = value.get("action")
                if action == "approve":
                    device = issue_device(code, value.get("device"))
                    self.answer({"device_code": code, "device": device})
                elif action in ("deny", "expire"):
                    entry["state"] = "denied" if action == "deny" else "expired"
                    self.answer({"device_code": code, "state": entry["state"]})
                else:
                    self.answer({"error": "action must be approve, deny or expire"}, 400)
        elif self.path == "/release":
            with STATE.changed:
                STATE.released += 1
                STATE.changed.notify_all()
            self.answer({"ok": True})
        elif self.path == "/account":
            with STATE.lock:
                STATE.accounts[value["token"]] = value["account"]
            self.answer({"ok": True})
        elif self.path == "/token":
            # A device token known to the fake without a sign-in, for tests that store a
            # device directly.
            token = STATE.prefix + secrets.token_hex(16)
            with STATE.lock:
                STATE.devices["direct-" + token] = {"state": "granted", "label": "", "device": {
                    "access_token": token, "lab_id": "lab-direct", "lab_name": "Direct Lab"}}
                STATE.tokens[token] = "direct-" + token
            self.answer({"token": token})
        else:
            self.answer({"error": "unknown control request"}, 404)


def serve(server):
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()


def main():
    global STATE
    parser = argparse.ArgumentParser()
    parser.add_argument("--state-dir", required=True)
    parser.add_argument("--device-prefix", required=True)
    options = parser.parse_args()
    load_modules()
    STATE = State(options.device_prefix)
    ca, cert, key = make_certificates(options.state_dir)

    ThreadingHTTPServer.daemon_threads = True
    secure = ThreadingHTTPServer(("127.0.0.1", 0), CloudHandler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    plain = ThreadingHTTPServer(("127.0.0.1", 0), PlainHandler)
    control = ThreadingHTTPServer(("127.0.0.1", 0), ControlHandler)
    ports = {"https": secure.server_address[1], "http": plain.server_address[1],
             "control": control.server_address[1]}
    ControlHandler.ports = ports
    for server in (secure, plain, control):
        serve(server)
    print(json.dumps({**ports, "ca": ca}), flush=True)
    # Serves until the harness ends the process.
    threading.Event().wait()


if __name__ == "__main__":
    main()
