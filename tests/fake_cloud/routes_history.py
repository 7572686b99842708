"""The fake cloud's conversation history, conversation files and agent transcript routes.

One store for the whole fake (a reset empties it): conversations by session id, each with
its document, its hash and its files; transcripts by (scope, engine, session id). Every
route wants one issued device token and refuses any other shape with `cloud.Rejected`.
The conversation hash is computed here on its own, from its rule (of "info" only "id" and
"title", keys sorted by code point at every level, compact, non-ASCII as UTF-8, then FNV-1a
over 64 bits with the multiplier 0x1000000001b3), so a client that hashes other bytes
than it sends is refused.
"""
import base64
import gzip
import hashlib
import json
import re
import urllib.parse

cloud = None

LIST = "/api/desktop/lab/conversations"
TRANSCRIPTS = "/api/desktop/lab/agent-transcripts"
SESSION = r"ses_[A-Za-z0-9_]{1,124}"

STORE = {}        # session id -> {"document": bytes, "hash": text, "title", "updated_at"}
FILES = {}        # session id -> {name: {"data": bytes, "sha256": text}}
TRANSCRIPT = {}   # (scope, engine, session id) -> answer object
OPTIONS = {}      # the controls' settings, see CONTROL
CLOCK = [0]


def install(module):
    global cloud
    cloud = module


def reset():
    STORE.clear()
    FILES.clear()
    TRANSCRIPT.clear()
    OPTIONS.clear()
    CLOCK[0] = 0


def conversation_hash(data):
    try:
        value = json.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        hashed = data
    else:
        if isinstance(value, dict) and isinstance(value.get("info"), dict):
            value["info"] = {k: v for k, v in value["info"].items() if k in ("id", "title")}
        hashed = json.dumps(value, sort_keys=True, ensure_ascii=False,
                            separators=(",", ":")).encode("utf-8")
    h = 0xcbf29ce484222325
    for byte in hashed:
        h = ((h ^ byte) * 0x1000000001b3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


def signed_in(handler):
    token = cloud.bearer(handler)
    if not cloud.issued(token):
        return None
    return token


def unauthorized():
    return 401, {"error": {"message": "This device is not signed in.", "code": "device_unauthorized"}}


def tick():
    CLOCK[0] += 1
    return "2026-01-01T00:00:%02dZ" % (CLOCK[0] % 60)


def only_name(handler):
    query = urllib.parse.urlsplit(handler.path).query
    pairs = urllib.parse.parse_qsl(query, keep_blank_values=True, strict_parsing=False)
    cloud.require(len(pairs) == 1 and pairs[0][0] == "name", "the query must be one name pair")
    return pairs[0][1]


# --- conversations ----------------------------------------------------------------------

def list_conversations(handler, body, match):
    cloud.no_body(handler, body)
    if signed_in(handler) is None:
        return unauthorized()
    with cloud.STATE.lock:
        rows = [{"session_id": sid, "title": entry["title"], "hash": entry["hash"],
                 "updated_at": entry["updated_at"]} for sid, entry in STORE.items()]
    return 200, {"conversations": rows}


def get_conversation(handler, body, match):
    cloud.no_body(handler, body)
    if signed_in(handler) is None:
        return unauthorized()
    with cloud.STATE.lock:
        entry = STORE.get(match.group(1))
    if entry is None:
        return 404, {"error": {"message": "No such conversation.", "code": "not_found"}}
    return cloud.Raw(200, entry["document"], {"Content-Type": "application/json"})


def put_conversation(handler, body, match):
    cloud.require(cloud.header_values(handler, "content-type") == ["application/json"],
                  "content-type must be exactly one application/json")
    cloud.require(cloud.header_values(handler, "content-encoding") == ["gzip"],
                  "content-encoding must be exactly one gzip")
    hashes = cloud.header_values(handler, "x-content-hash")
    cloud.require(len(hashes) == 1 and re.fullmatch(r"[0-9a-f]{16}", hashes[0]),
                  "x-content-hash must be 16 lower-case hexadecimal digits")
    try:
        document = gzip.decompress(body)
    except (OSError, EOFError):
        raise cloud.Rejected("the body is not one gzip stream")
    cloud.require(conversation_hash(document) == hashes[0],
                  "x-content-hash is not the hash of the uncompressed document")
    try:
        value = json.loads(document.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise cloud.Rejected("the document is not JSON")
    cloud.require(isinstance(value, dict) and isinstance(value.get("info"), dict)
                  and value["info"].get("id") == match.group(1),
                  "the document's info.id must be the path's session id")
    if signed_in(handler) is None:
        return unauthorized()
    if handler.checking:
        return None, None
    with cloud.STATE.lock:
        answered = OPTIONS.get("put_hash", "same")
        kept = hashes[0] if answered != "differ" else "%016x" % (int(hashes[0], 16) ^ 1)
        stamp = tick()
        STORE[match.group(1)] = {"document": document, "hash": kept,
                                 "title": value["info"].get("title"), "updated_at": stamp}
    answer = {"updated_at": stamp}
    if answered != "omit":
        answer["hash"] = kept
    return 200, answer


def delete_conversation(handler, body, match):
    cloud.no_body(handler, body)
    if signed_in(handler) is None:
        return unauthorized()
    if handler.checking:
        return None, None
    with cloud.STATE.lock:
        deleted = STORE.pop(match.group(1), None) is not None
        FILES.pop(match.group(1), None)
    return 200, {"deleted": deleted}


# --- conversation files -----------------------------------------------------------------

def list_files(handler, body, match):
    cloud.no_body(handler, body)
    if signed_in(handler) is None:
        return unauthorized()
    with cloud.STATE.lock:
        files = FILES.get(match.group(1), {})
        rows = [{"name": name, "size": len(entry["data"]), "sha256": entry["sha256"]}
                for name, entry in files.items()]
    return 200, {"files": rows}


def put_file(handler, body, match):
    cloud.require(cloud.header_values(handler, "content-type") == ["application/octet-stream"],
                  "content-type must be exactly one application/octet-stream")
    name = only_name(handler)
    if signed_in(handler) is None:
        return unauthorized()
    if handler.checking:
        return None, None
    with cloud.STATE.lock:
        refused = OPTIONS.get("refuse", {}).get(name)
        if refused == "too_large":
            return 413, {"error": {"message": "File too large.", "code": "too_large"}}
        if refused == "storage_quota":
            return 507, {"error": {"message": "Storage full.", "code": "storage_quota"}}
        if refused is not None:
            return 500, {"error": {"message": "Upload refused.", "code": refused}}
        digest = hashlib.sha256(body).hexdigest()
        FILES.setdefault(match.group(1), {})[name] = {"data": body, "sha256": digest}
    return 200, {"name": name, "size": len(body), "sha256": digest}


def get_file(handler, body, match):
    cloud.no_body(handler, body)
    name = only_name(handler)
    if signed_in(handler) is None:
        return unauthorized()
    with cloud.STATE.lock:
        entry = FILES.get(match.group(1), {}).get(name)
    if entry is None:
        return 404, {"error": {"message": "No such file.", "code": "not_found"}}
    return cloud.Raw(200, entry["data"], {"Content-Type": "application/octet-stream"})


# --- agent transcripts ------------------------------------------------------------------

def account_scope(token):
    with cloud.STATE.lock:
        device = cloud.STATE.devices[cloud.STATE.tokens[token]]["device"]
    return "%s:%s" % (device.get("lab_id", ""), device.get("user_id"))


def transcript_key(handler):
    query = urllib.parse.urlsplit(handler.path).query
    pairs = urllib.parse.parse_qsl(query, keep_blank_values=True)
    cloud.require([k for k, _ in pairs] == ["scope", "engine", "sessionId"],
                  "the query must be scope, engine, sessionId in this order")
    return tuple(v for _, v in pairs)


def get_transcripts(handler, body, match):
    cloud.no_body(handler, body)
    token = signed_in(handler)
    if token is None:
        return unauthorized()
    query = urllib.parse.urlsplit(handler.path).query
    if not query:
        scope = account_scope(token)
        with cloud.STATE.lock:
            rows = [{"engine": k[1], "sessionId": k[2], "title": v.get("title")}
                    for k, v in TRANSCRIPT.items() if k[0] == scope]
        # The list names the scope it belongs to, so a device can tell another account's.
        return 200, {"scope": scope, "transcripts": rows}
    key = transcript_key(handler)
    with cloud.STATE.lock:
        entry = TRANSCRIPT.get(key)
    if entry is None:
        return 404, {"error": {"message": "No such transcript.", "code": "not_found"}}
    return 200, entry


def put_transcript(handler, body, match):
    value = cloud.json_body(handler, body)
    cloud.require(list(value) == ["scope", "engine", "sessionId", "title", "transcript", "base"],
                  "the body's keys must be scope, engine, sessionId, title, transcript, base")
    token = signed_in(handler)
    if token is None:
        return unauthorized()
    if handler.checking:
        return None, None
    with cloud.STATE.lock:
        TRANSCRIPT[(value["scope"], value["engine"], value["sessionId"])] = {
            "title": value["title"], "transcript": value["transcript"], "base": value["base"]}
    return 200, {"stored": True}


def delete_transcript(handler, body, match):
    cloud.no_body(handler, body)
    token = signed_in(handler)
    if token is None:
        return unauthorized()
    key = transcript_key(handler)
    if handler.checking:
        return None, None
    with cloud.STATE.lock:
        deleted = TRANSCRIPT.pop(key, None) is not None
    return 200, {"deleted": deleted}


PATTERNS = [
    ("GET", LIST, list_conversations),
    ("GET", LIST + "/(" + SESSION + ")", get_conversation),
    ("PUT", LIST + "/(" + SESSION + ")", put_conversation),
    ("DELETE", LIST + "/(" + SESSION + ")", delete_conversation),
    ("GET", LIST + "/(" + SESSION + ")/files", list_files),
    ("PUT", LIST + "/(" + SESSION + ")/files", put_file),
    ("GET", LIST + "/(" + SESSION + ")/files/raw", get_file),
    ("GET", TRANSCRIPTS, get_transcripts),
    ("PUT", TRANSCRIPTS, put_transcript),
    ("DELETE", TRANSCRIPTS, delete_transcript),
]


# --- controls ---------------------------------------------------------------------------

def store_conversation(value):
    """{"document": text, "hash"?: text}: a cloud copy as if another computer pushed it."""
    document = value["document"].encode("utf-8")
    parsed = json.loads(document.decode("utf-8", "replace")) if value.get("json", True) else {}
    sid = value.get("session_id") or parsed["info"]["id"]
    with cloud.STATE.lock:
        STORE[sid] = {"document": document, "hash": value.get("hash", conversation_hash(document)),
                      "title": value.get("title", parsed.get("info", {}).get("title")),
                      "updated_at": tick()}
        return {"session_id": sid, "hash": STORE[sid]["hash"]}


def store_file(value):
    """{"session_id", "name", "base64", "sha256"?}: a file the cloud holds for a conversation."""
    data = base64.b64decode(value["base64"])
    with cloud.STATE.lock:
        FILES.setdefault(value["session_id"], {})[value["name"]] = {
            "data": data, "sha256": value.get("sha256", hashlib.sha256(data).hexdigest())}
    return {"ok": True}


def stored(value):
    """The store as the tests read it: documents as text, files as base64."""
    with cloud.STATE.lock:
        return {"conversations": {sid: {"document": e["document"].decode("utf-8", "replace"),
                                        "hash": e["hash"]} for sid, e in STORE.items()},
                "files": {sid: {n: base64.b64encode(f["data"]).decode() for n, f in files.items()}
                          for sid, files in FILES.items()},
                "transcripts": [list(k) + [v] for k, v in TRANSCRIPT.items()]}


def options(value):
    """{"put_hash": "same" | "differ" | "omit", "refuse": {name: code}}."""
    with cloud.STATE.lock:
        OPTIONS.update(value)
    return {"ok": True}


def store_transcript(value):
    """{"scope", "engine", "sessionId", "answer"}: a transcript the account keeps."""
    with cloud.STATE.lock:
        TRANSCRIPT[(value["scope"], value["engine"], value["sessionId"])] = value["answer"]
    return {"ok": True}


CONTROL = {
    "history_store": store_conversation,
    "history_file": store_file,
    "history_stored": stored,
    "history_options": options,
    "history_transcript": store_transcript,
}
