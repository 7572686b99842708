#!/usr/bin/env python3
"""A loopback tool server that only answers signed-in clients, and its sign-in service.

Written from the tool protocol's authorization rules (OAuth 2.1 with PKCE, protected
resource metadata, authorization server metadata and dynamic client registration) so that
the engine's sign-in of a remote tool server can be driven end to end on 127.0.0.1:

- POST /mcp without a valid bearer token: 401 with
  `WWW-Authenticate: Bearer resource_metadata="<base>/.well-known/oauth-protected-resource"`;
  with one: JSON-RPC over the streamable HTTP transport (`initialize`, `ping`,
  `tools/list` with one tool, `tools/call`; notifications answer 202). GET and DELETE
  of /mcp answer 405 (no server stream, no session to end).
- GET /.well-known/oauth-protected-resource[/mcp]: the resource and its one
  authorization server (this same origin).
- GET /.well-known/oauth-authorization-server: the endpoints below, "code" only, S256
  only, public clients ("none").
- POST /register: registers a public client for the redirect addresses it names.
- GET /authorize: the person's consent is taken as given; a valid request is answered
  302 to the registered redirect address with `code` and the `state` it came with. A
  request without an S256 challenge, with an unknown client or an unregistered redirect
  address is answered 400 and never redirected.
- POST /token: `authorization_code` (the code once, its client and redirect address, the
  verifier whose S256 digest is the challenge) and `refresh_token`.

Prints the chosen port on its first line of standard output, then serves until killed.
Every step is appended to the file named by --log, one JSON object per line (no secret
but the codes and tokens this fake itself made up).
"""
import argparse
import base64
import hashlib
import json
import secrets
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlencode, urlparse

LOCK = threading.Lock()
CLIENTS = {}  # client_id -> registration
CODES = {}  # code -> {client_id, redirect_uri, challenge, resource}
TOKENS = {}  # access token -> client_id
REFRESH = {}  # refresh token -> client_id
LOG_PATH = None

TOOL = {
    "name": "signed_in_echo",
    "description": "Says its text back; reachable only after signing in.",
    "inputSchema": {"type": "object", "properties": {"text": {"type": "string"}}, "required": ["text"]},
}


def log(event, **fields):
    if not LOG_PATH:
        return
    with LOCK, open(LOG_PATH, "a", encoding="utf-8") as out:
        out.write(json.dumps({"event": event, **fields}) + "\n")


def s256(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    @property
    def base(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def answer(self, status, value=None, headers=None, content_type="application/json"):
        data = b"" if value is None else (value if isinstance(value, bytes) else json.dumps(value).encode())
        self.send_response(status)
        for name, text in (headers or {}).items():
            self.send_header(name, text)
        if value is not None:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)

    def oauth_error(self, status, error, description):
        log("refused", path=urlparse(self.path).path, error=error, description=description)
        self.answer(status, {"error": error, "error_description": description})

    # ---- metadata ----

    def resource_metadata(self):
        return {
            "resource": f"{self.base}/mcp",
            "authorization_servers": [self.base],
            "bearer_methods_supported": ["header"],
        }

    def server_metadata(self):
        return {
            "issuer": self.base,
            "authorization_endpoint": f"{self.base}/authorize",
            "token_endpoint": f"{self.base}/token",
            "registration_endpoint": f"{self.base}/register",
            "response_types_supported": ["code"],
            "grant_types_supported": ["authorization_code", "refresh_token"],
            "code_challenge_methods_supported": ["S256"],
            "token_endpoint_auth_methods_supported": ["none"],
        }

    def do_GET(self):
        url = urlparse(self.path)
        if url.path in ("/.well-known/oauth-protected-resource", "/.well-known/oauth-protected-resource/mcp"):
            return self.answer(200, self.resource_metadata())
        if url.path.startswith("/.well-known/oauth-authorization-server"):
            return self.answer(200, self.server_metadata())
        if url.path == "/authorize":
            return self.authorize(parse_qs(url.query))
        if url.path == "/mcp":
            return self.answer(405, {"error": "no server stream"}, {"Allow": "POST"})
        self.answer(404, {"error": "not found"})

    def do_DELETE(self):
        self.answer(405, {"error": "no session to end"}, {"Allow": "POST"})

    def do_POST(self):
        url = urlparse(self.path)
        if url.path == "/register":
            return self.register()
        if url.path == "/token":
            return self.token()
        if url.path == "/mcp":
            return self.mcp()
        self.answer(404, {"error": "not found"})

    # ---- the authorization server ----

    def register(self):
        try:
            request = json.loads(self.body() or b"{}")
        except ValueError:
            return self.oauth_error(400, "invalid_client_metadata", "the body is not JSON")
        uris = request.get("redirect_uris")
        if not isinstance(uris, list) or not uris or not all(isinstance(u, str) for u in uris):
            return self.oauth_error(400, "invalid_redirect_uri", "redirect_uris is required")
        client_id = "client-" + secrets.token_hex(8)
        registration = {
            "client_id": client_id,
            "client_id_issued_at": int(time.time()),
            "redirect_uris": uris,
            "token_endpoint_auth_method": "none",
            "grant_types": ["authorization_code", "refresh_token"],
            "response_types": ["code"],
            "client_name": request.get("client_name", ""),
        }
        with LOCK:
            CLIENTS[client_id] = registration
        log("registered", client_id=client_id, redirect_uris=uris, client_name=registration["client_name"])
        self.answer(201, registration)

    def authorize(self, query):
        one = lambda name: (query.get(name) or [""])[0]
        client = CLIENTS.get(one("client_id"))
        redirect = one("redirect_uri")
        if client is None:
            return self.oauth_error(400, "invalid_client", "unknown client")
        if redirect not in client["redirect_uris"]:
            return self.oauth_error(400, "invalid_request", "the redirect address is not registered")
        if one("response_type") != "code":
            return self.oauth_error(400, "unsupported_response_type", "only code is served")
        if one("code_challenge_method") != "S256" or not one("code_challenge"):
            return self.oauth_error(400, "invalid_request", "an S256 code challenge is required")
        code = "code-" + secrets.token_hex(12)
        with LOCK:
            CODES[code] = {
                "client_id": client["client_id"],
                "redirect_uri": redirect,
                "challenge": one("code_challenge"),
                "resource": one("resource"),
            }
        state = one("state")
        log("authorized", client_id=client["client_id"], redirect_uri=redirect, state=state, resource=one("resource"), code=code)
        params = {"code": code}
        if state:
            params["state"] = state
        self.answer(302, None, {"Location": f"{redirect}{'&' if '?' in redirect else '?'}{urlencode(params)}"})

    def token(self):
        form = {k: v[0] for k, v in parse_qs(self.body().decode("utf-8", "replace")).items()}
        grant = form.get("grant_type")
        if grant == "authorization_code":
            with LOCK:
                grant_of = CODES.pop(form.get("code", ""), None)
            if grant_of is None:
                return self.oauth_error(400, "invalid_grant", "unknown or used code")
            if form.get("client_id") and form.get("client_id") != grant_of["client_id"]:
                return self.oauth_error(400, "invalid_grant", "the code belongs to another client")
            if form.get("redirect_uri", grant_of["redirect_uri"]) != grant_of["redirect_uri"]:
                return self.oauth_error(400, "invalid_grant", "another redirect address")
            if s256(form.get("code_verifier", "")) != grant_of["challenge"]:
                return self.oauth_error(400, "invalid_grant", "the code verifier does not match")
            client_id = grant_of["client_id"]
        elif grant == "refresh_token":
            with LOCK:
                client_id = REFRESH.pop(form.get("refresh_token", ""), None)
            if client_id is None:
                return self.oauth_error(400, "invalid_grant", "unknown refresh token")
        else:
            return self.oauth_error(400, "unsupported_grant_type", "unsupported grant")
        access = "tok-" + secrets.token_hex(16)
        refresh = "ref-" + secrets.token_hex(16)
        with LOCK:
            TOKENS[access] = client_id
            REFRESH[refresh] = client_id
        log("token", grant=grant, client_id=client_id, verifier_checked=grant == "authorization_code")
        self.answer(200, {"access_token": access, "token_type": "Bearer", "expires_in": 3600, "refresh_token": refresh})

    # ---- the tool server ----

    def mcp(self):
        auth = self.headers.get("Authorization") or ""
        token = auth[7:].strip() if auth.lower().startswith("bearer ") else ""
        payload = self.body()
        if token not in TOKENS:
            log("mcp_unauthorized", had_token=bool(token))
            return self.answer(
                401,
                {"error": "invalid_token"},
                {"WWW-Authenticate": f'Bearer resource_metadata="{self.base}/.well-known/oauth-protected-resource"'},
            )
        try:
            message = json.loads(payload or b"null")
        except ValueError:
            return self.answer(400, {"jsonrpc": "2.0", "id": None, "error": {"code": -32700, "message": "parse error"}})
        if isinstance(message, list):
            replies = [r for r in (self.reply(m) for m in message) if r is not None]
            return self.answer(200, replies) if replies else self.answer(202)
        reply = self.reply(message)
        if reply is None:
            return self.answer(202)
        self.answer(200, reply)

    def reply(self, message):
        if not isinstance(message, dict):
            return {"jsonrpc": "2.0", "id": None, "error": {"code": -32600, "message": "invalid request"}}
        method = message.get("method")
        log("mcp", method=method)
        if "id" not in message:
            return None
        mid = message["id"]
        if method == "initialize":
            version = (message.get("params") or {}).get("protocolVersion") or "2025-06-18"
            result = {
                "protocolVersion": version,
                "capabilities": {"tools": {}},
                "serverInfo": {"name": "signed-in-tools", "version": "1.0.0"},
            }
        elif method == "ping":
            result = {}
        elif method == "tools/list":
            result = {"tools": [TOOL]}
        elif method == "tools/call":
            args = (message.get("params") or {}).get("arguments") or {}
            result = {"content": [{"type": "text", "text": f"signed in: {args.get('text', '')}"}]}
        else:
            return {"jsonrpc": "2.0", "id": mid, "error": {"code": -32601, "message": "method not found"}}
        return {"jsonrpc": "2.0", "id": mid, "result": result}


def main():
    global LOG_PATH
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", default=None)
    args = parser.parse_args()
    LOG_PATH = args.log
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
