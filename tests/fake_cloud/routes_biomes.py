"""The biome routes of the shared fake cloud: lab projects made and deleted from the desktop,
their members, published conversations and brain, and the files endpoint the biome sync
talks to.

Every lab project keeps its current files and every version it overwrote or trashed, so a
crash test can prove that no version was lost. Through the control port a test stalls a
download after N bytes, drops the connection after the Nth files answer, answers an HTML page
with status 200 (the generic `html200` script does that for any route), marks a project
removed (410 on the list) or read-only, and has a process killed when the fake sees a chosen
request.
"""
import hashlib
import os
import signal
import urllib.parse
import uuid

CLOUD = None
UUID = r"([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})"
PROJECTS = {}
CONTROLS = {"stall": None, "drop": None, "answers": 0, "kill": None, "create": None, "delete": None}


def install(cloud):
    global CLOUD
    CLOUD = cloud


def reset():
    PROJECTS.clear()
    for key in CONTROLS:
        CONTROLS[key] = None
    CONTROLS["answers"] = 0


def digest(data):
    return hashlib.sha256(data).hexdigest()


def project(lab):
    return PROJECTS.setdefault(lab, {"name": "Biome", "files": {}, "kept": [], "writable": True,
                                     "role": "admin", "removed": None, "members": [],
                                     "threads": {}, "brain": {"enabled": False, "documents": []}})


def refused(handler):
    token = CLOUD.bearer(handler)
    if not CLOUD.issued(token):
        return 401, {"error": {"message": "This device is not signed in.", "code": "device_unauthorized"}}
    return None


def query(handler):
    asked = urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query, keep_blank_values=True)
    CLOUD.require(all(len(v) == 1 for v in asked.values()), "each query key once")
    return {k: v[0] for k, v in asked.items()}


def maybe_kill(handler):
    kill = CONTROLS["kill"]
    if kill and kill["method"] == handler.command and kill["contains"] in handler.path:
        kill["seen"] = kill.get("seen", 0) + 1
        if kill["seen"] >= kill.get("nth", 1):
            CONTROLS["kill"] = None
            try:
                os.kill(kill["pid"], signal.SIGKILL)
            except ProcessLookupError:
                pass


# --- lab projects -------------------------------------------------------------------------

def create_lab_project(handler, body, match):
    answer = refused(handler)
    value = CLOUD.json_body(handler, body)
    CLOUD.require(set(value) == {"localId", "name"} and all(isinstance(value[k], str) for k in value),
                  "the body is {localId, name}")
    if answer or handler.checking:
        return answer or (None, None)
    if CONTROLS["create"]:
        return CONTROLS["create"], {"error": {"message": "Gone.", "code": "gone"}}
    lab = str(uuid.uuid4())
    with CLOUD.STATE.lock:
        project(lab)["name"] = value["name"]
        PROJECTS[lab]["localId"] = value["localId"]
    return 200, {"id": lab}


def delete_lab_project(handler, body, match):
    answer = refused(handler)
    CLOUD.no_body(handler, body)
    if answer or handler.checking:
        return answer or (None, None)
    status = CONTROLS["delete"]
    if status == "{}":
        return 200, {}
    if status:
        return status, {"error": {"message": "Refused.", "code": "refused"}}
    with CLOUD.STATE.lock:
        entry = PROJECTS.get(match.group(1))
        if entry is None:
            return 404, {"error": {"message": "No such project.", "code": "not_found"}}
        entry["removed"] = {"removed": str(uuid.uuid4()), "deleted": True}
    return 200, {"deleted": True}


# --- members, threads, brain --------------------------------------------------------------

def known(match):
    with CLOUD.STATE.lock:
        return PROJECTS.get(match.group(1))


def missing():
    return 404, {"error": {"message": "No such lab project.", "code": "not_found"}}


def members(handler, body, match):
    answer = refused(handler)
    if handler.command in ("GET", "DELETE"):
        CLOUD.no_body(handler, body)
        value = None
    else:
        value = CLOUD.json_body(handler, body)
        wanted = {"email", "role"} if handler.command == "POST" else {"role"}
        CLOUD.require(set(value) == wanted, "the members body is %s" % sorted(wanted))
        CLOUD.require(value["role"] in ("viewer", "editor", "admin"), "a role is viewer, editor or admin")
    if answer or handler.checking:
        return answer or (None, None)
    entry = known(match)
    if entry is None:
        return missing()
    with CLOUD.STATE.lock:
        if handler.command == "GET":
            return 200, {"role": entry["role"], "members": list(entry["members"])}
        if handler.command == "POST":
            entry["members"].append({"userId": str(uuid.uuid4()), "email": value["email"], "role": value["role"]})
    return 200, {}


def threads(handler, body, match):
    answer = refused(handler)
    if handler.command == "GET":
        CLOUD.no_body(handler, body)
        asked = query(handler)
        CLOUD.require(set(asked) <= {"sessionId"}, "threads take sessionId only")
    else:
        value = CLOUD.json_body(handler, body)
        CLOUD.require(list(value) == ["sessionId", "engine", "title", "transcript", "base"],
                      "the publish body is sessionId, engine, title, transcript, base in order")
    if answer or handler.checking:
        return answer or (None, None)
    entry = known(match)
    if entry is None:
        return missing()
    with CLOUD.STATE.lock:
        if handler.command == "PUT":
            entry["threads"][value["sessionId"]] = value
            return 200, {}
        if "sessionId" in asked:
            found = entry["threads"].get(asked["sessionId"])
            if found is None:
                return 404, {"error": {"message": "No such conversation.", "code": "not_found"}}
            return 200, {"title": found["title"], "transcript": found["transcript"]}
        return 200, {"threads": [{"sessionId": k, "title": v["title"], "engine": v["engine"]}
                                 for k, v in entry["threads"].items()]}


def brain(handler, body, match):
    maybe_kill(handler)
    answer = refused(handler)
    if handler.command == "GET":
        CLOUD.no_body(handler, body)
    else:
        CLOUD.json_body(handler, body)
    if answer or handler.checking:
        return answer or (None, None)
    entry = known(match)
    if entry is None:
        return missing()
    if handler.command == "GET" and handler.path.split("?")[0].endswith("/overview"):
        return 200, {"documents": len(entry["brain"]["documents"])}
    if handler.command == "GET":
        return 200, {"enabled": entry["brain"]["enabled"], "role": entry["role"], "documents": []}
    return 200, {}


# --- files --------------------------------------------------------------------------------

def count_answer():
    CONTROLS["answers"] += 1
    drop = CONTROLS["drop"]
    return drop is not None and CONTROLS["answers"] >= drop


def files(handler, body, match):
    answer = refused(handler)
    asked = query(handler)
    method = handler.command
    if method in ("GET", "DELETE", "PATCH"):
        CLOUD.require(body == b"", "this files request has no body")
    allowed = {"GET": {"path"}, "PUT": {"path"}, "DELETE": {"path"}, "PATCH": {"path", "to"}}[method]
    CLOUD.require(set(asked) <= allowed, "files queries are %s" % sorted(allowed))
    if method != "GET":
        CLOUD.require("path" in asked, "a change names its path")
    if method in ("DELETE", "PATCH"):
        CLOUD.require(len(CLOUD.header_values(handler, "if-match")) == 1, "a change carries if-match")
    if method == "PUT":
        conditions = CLOUD.header_values(handler, "if-match") + CLOUD.header_values(handler, "if-none-match")
        CLOUD.require(len(conditions) == 1, "an upload carries exactly one condition")
    if answer or handler.checking:
        return answer or (None, None)
    maybe_kill(handler)
    lab = match.group(1)
    with CLOUD.STATE.lock:
        entry = PROJECTS.get(lab)
        if entry is None:
            return missing()
        if count_answer():
            handler.close_connection = True
            handler.connection.shutdown(2)
            return None, None
        if method == "GET" and "path" not in asked:
            if entry["removed"]:
                return 410, dict(entry["removed"])
            return 200, {"writable": entry["writable"],
                         "files": [{"path": p, "sha256": digest(d)} for p, d in sorted(entry["files"].items())]}
        path = asked["path"]
        current = entry["files"].get(path)
        if method == "GET":
            if current is None:
                return missing()
            stall = CONTROLS["stall"]
            if stall is not None:
                return CLOUD.Raw(200, current[:stall], {"Content-Type": "application/octet-stream",
                                                        "X-Stalled": "1"})
            return CLOUD.Raw(200, current, {"Content-Type": "application/octet-stream"})
        if not entry["writable"]:
            return 403, {"error": {"message": "Read only.", "code": "forbidden"}}
        match_digest = (CLOUD.header_values(handler, "if-match") or [None])[0]
        if method == "PUT":
            if match_digest is None and current is not None:
                return 412, {"error": {"message": "Exists.", "code": "precondition_failed"}}
            if match_digest is not None and (current is None or digest(current) != match_digest):
                return 412, {"error": {"message": "Changed.", "code": "precondition_failed"}}
            if current is not None:
                entry["kept"].append([path, current])
            entry["files"][path] = body
            return 200, {"path": path, "sha256": digest(body)}
        if current is None or digest(current) != match_digest:
            return 412, {"error": {"message": "Changed.", "code": "precondition_failed"}}
        if method == "DELETE":
            entry["kept"].append([path, current])
            del entry["files"][path]
            return 200, {}
        if asked["to"] in entry["files"]:
            return 409, {"error": {"message": "Exists.", "code": "conflict"}}
        entry["files"][asked["to"]] = current
        del entry["files"][path]
        return 200, {}


# --- control ------------------------------------------------------------------------------

def control_project(value):
    """{"id", "name"?, "files"? {path: text}, "writable"?, "role"?, "removed"?}: sets up a lab project."""
    with CLOUD.STATE.lock:
        entry = project(value["id"])
        for key in ("name", "writable", "role", "removed"):
            if key in value:
                entry[key] = value[key]
        if "files" in value:
            entry["files"] = {p: t.encode() for p, t in value["files"].items()}
    return {"ok": True}


def control_files(value):
    """{"id"}: the current files and every kept version, as text."""
    with CLOUD.STATE.lock:
        entry = PROJECTS.get(value["id"], {"files": {}, "kept": [], "threads": {}})
        return {"files": {p: d.decode("utf-8", "replace") for p, d in entry["files"].items()},
                "kept": [[p, d.decode("utf-8", "replace")] for p, d in entry["kept"]],
                "threads": entry.get("threads", {})}


def control_set(key):
    def control(value):
        with CLOUD.STATE.lock:
            CONTROLS[key] = value.get("value")
            if key == "drop":
                CONTROLS["answers"] = 0
        return {"ok": True}
    return control


def control_kill(value):
    """{"pid", "method", "contains", "nth"?}: SIGKILL to pid at that request."""
    with CLOUD.STATE.lock:
        CONTROLS["kill"] = dict(value)
    return {"ok": True}


LAB = r"/api/desktop/lab/projects/" + UUID
PATTERNS = [
    ("POST", r"/api/desktop/lab/projects", create_lab_project),
    ("DELETE", LAB, delete_lab_project),
    ("GET", r"/api/projects/" + UUID + r"/members", members),
    ("POST", r"/api/projects/" + UUID + r"/members", members),
    ("PATCH", r"/api/projects/" + UUID + r"/members/[^/]+", members),
    ("DELETE", r"/api/projects/" + UUID + r"/members/[^/]+", members),
    ("GET", LAB + r"/threads", threads),
    ("PUT", LAB + r"/threads", threads),
    ("GET", LAB + r"/brain", brain),
    ("GET", LAB + r"/brain/overview", brain),
    ("POST", LAB + r"/brain", brain),
    ("PATCH", LAB + r"/brain", brain),
    ("GET", LAB + r"/files", files),
    ("PUT", LAB + r"/files", files),
    ("PATCH", LAB + r"/files", files),
    ("DELETE", LAB + r"/files", files),
]

CONTROL = {
    "biome_project": control_project,
    "biome_files": control_files,
    # {"value": n}: downloads send only their first n bytes (null: whole files again).
    "biome_stall": control_set("stall"),
    # {"value": n}: the nth files answer from now drops the connection instead.
    "biome_drop": control_set("drop"),
    # {"value": status}: lab project creation answers that status (410).
    "biome_create": control_set("create"),
    # {"value": 403 | 404 | 409 | "{}"}: lab project deletion answers that.
    "biome_delete": control_set("delete"),
    "biome_kill": control_kill,
}
