"""The cloud lab's routes for the shared fake cloud: question sweeps, the project galaxy,
lab projects, the usage figure and the relay's model catalog.

A sweep is prepared with two candidate pages and a criterion made from the question, is
"reading" once started, and moves on only when a test asks (POST /module/lab_sweep with the
status document to serve), so a test follows it from preparing to done at its own pace.
Every route checks the request's shape as strictly as the fake's own routes.
"""
import json
import urllib.parse
import uuid

CLOUD = None
SWEEPS = {}
ROUTE_MODE = {"mode": "exhaustive"}
# Documents a test sets through the control port; None serves the default.
SET = {}
ALPHA = "6f1c2a4e-0b1d-4c55-9e2a-1d2c3b4a5f60"
BETA = "7a2d3b5f-1c2e-4d66-8f3b-2e3d4c5b6a71"
ACTIVE = {"id": ALPHA}


def install(cloud):
    global CLOUD
    CLOUD = cloud
    # The catalog is read directly (no content type) as well as through the relay (which
    # sends a JSON content type also for GET): this module serves both shapes.
    cloud.ROUTES[("GET", "/api/llm/v1/models")] = models
    # Lab search gets its own shape (a relayed search sends the same body).
    cloud.ROUTES[("POST", "/api/desktop/lab/search")] = lab_search


def reset():
    SWEEPS.clear()
    SET.clear()
    ROUTE_MODE["mode"] = "exhaustive"
    ACTIVE["id"] = ALPHA
    VOICE_ROOMS["next"] = 0


def signed_in(handler):
    """The device token must be one the fake issued; None when it is, else the 401 answer."""
    token = CLOUD.bearer(handler)
    if not CLOUD.issued(token):
        return 401, {"error": {"message": "This device is not signed in.", "code": "device_unauthorized"}}
    return None


def text_keys(value, allowed, required):
    CLOUD.require(set(value) <= set(allowed), "unexpected keys %s" % sorted(set(value) - set(allowed)))
    for key in required:
        CLOUD.require(key in value, "the body lacks %s" % key)
    for key in value:
        CLOUD.require(isinstance(value[key], str), "%s must be text" % key)


def sweep_prepare(handler, body, match):
    refused = signed_in(handler)
    value = CLOUD.json_body(handler, body)
    text_keys(value, ("question", "projectId", "model"), ("question",))
    for key in ("projectId", "model"):
        CLOUD.require(value.get(key, "x") != "", "an empty %s is left out of the body" % key)
    if refused or handler.checking:
        return refused or (None, None)
    sweep = str(uuid.uuid4())
    with CLOUD.STATE.lock:
        SWEEPS[sweep] = {"status": "preparing", "total": 2}
    return 200, {"sweepId": sweep, "criterion": "Pages that answer: " + value["question"],
                 "computation": None,
                 "pages": [{"id": "page-1", "title": "First page", "pageCount": 3},
                           {"id": "page-2", "title": "Second page"}],
                 "poolCapped": False, "reused": False, "started": False}


def route_choice(handler, body, match):
    refused = signed_in(handler)
    value = CLOUD.json_body(handler, body)
    CLOUD.require("projectId" not in value, "the route choice never carries a project")
    text_keys(value, ("question", "model"), ("question",))
    CLOUD.require(value.get("model", "x") != "", "an empty model is left out of the body")
    if refused or handler.checking:
        return refused or (None, None)
    return 200, {"mode": ROUTE_MODE["mode"]}


def known(sweep):
    with CLOUD.STATE.lock:
        return sweep in SWEEPS


def missing():
    return 404, {"error": {"message": "No such sweep.", "code": "sweep_not_found"}}


def sweep_start(handler, body, match):
    refused = signed_in(handler)
    value = CLOUD.json_body(handler, body)
    CLOUD.require(set(value) <= {"pageIds", "criterion"} and "pageIds" in value,
                  "the start body is pageIds and an optional criterion")
    CLOUD.require(isinstance(value["pageIds"], list) and all(isinstance(p, str) for p in value["pageIds"]),
                  "pageIds must be a list of texts")
    if "criterion" in value:
        CLOUD.require(isinstance(value["criterion"], str) and value["criterion"].strip() != "",
                      "a blank criterion is left out of the body")
    if refused or handler.checking:
        return refused or (None, None)
    sweep = match.group(1)
    if not known(sweep):
        return missing()
    with CLOUD.STATE.lock:
        SWEEPS[sweep] = {"status": "reading", "read": 0, "total": len(value["pageIds"])}
    return 200, {"sweepId": sweep}


def sweep_status(handler, body, match):
    refused = signed_in(handler)
    CLOUD.no_body(handler, body)
    if refused or handler.checking:
        return refused or (None, None)
    sweep = match.group(1)
    with CLOUD.STATE.lock:
        status = SWEEPS.get(sweep)
    return (200, status) if status is not None else missing()


def sweep_compute(handler, body, match):
    refused = signed_in(handler)
    value = CLOUD.json_body(handler, body)
    CLOUD.require(set(value) == {"keep"} and isinstance(value["keep"], list)
                  and all(isinstance(k, str) for k in value["keep"]),
                  "the compute body is {\"keep\": [texts]} alone")
    if refused or handler.checking:
        return refused or (None, None)
    sweep = match.group(1)
    if not known(sweep):
        return missing()
    with CLOUD.STATE.lock:
        SWEEPS[sweep]["status"] = "computing"
    return 200, {"sweepId": sweep}


def sweep_cancel(handler, body, match):
    refused = signed_in(handler)
    value = CLOUD.json_body(handler, body)
    CLOUD.require(body == b"{}", "the cancel body is exactly {}")
    if refused or handler.checking:
        return refused or (None, None)
    sweep = match.group(1)
    if not known(sweep):
        return missing()
    with CLOUD.STATE.lock:
        SWEEPS[sweep]["status"] = "cancelled"
    return 200, {"sweepId": sweep}


def control_sweep(value):
    """{"sweepId", "status": document}: the status the sweep serves from now on."""
    with CLOUD.STATE.lock:
        SWEEPS[value["sweepId"]] = value["status"]
    return {"ok": True}


def control_route(value):
    """{"mode": text}: what the route choice answers from now on."""
    with CLOUD.STATE.lock:
        ROUTE_MODE["mode"] = value["mode"]
    return {"ok": True}


def galaxy(handler, body, match):
    refused = signed_in(handler)
    CLOUD.no_body(handler, body)
    query = urllib.parse.urlsplit(handler.path).query
    asked = urllib.parse.parse_qs(query, keep_blank_values=True)
    CLOUD.require(set(asked) <= {"projectId"} and all(len(v) == 1 for v in asked.values()),
                  "the galaxy takes one projectId query key at most")
    if refused or handler.checking:
        return refused or (None, None)
    if "galaxy" in SET:
        return 200, SET["galaxy"]
    project = asked.get("projectId", [None])[0]
    return 200, {"projectId": project,
                 "projects": [{"id": ALPHA, "name": "Alpha", "color": "#ff0000", "count": 2}],
                 "points": [{"id": "d1", "title": "Shown", "projectId": ALPHA, "layer": 0,
                             "x": 1, "y": 2.5, "z": -3, "lx": 0, "ly": 0, "lz": 0, "isEln": False},
                            {"id": "d2", "title": "Hidden", "projectId": ALPHA, "layer": 5,
                             "x": 0, "y": 0, "z": 0, "lx": 0, "ly": 0, "lz": 0}],
                 "links": {"docToArticle": [["d1", "a1"]]}}


def lab_projects(handler, body, match):
    refused = signed_in(handler)
    CLOUD.no_body(handler, body)
    if refused or handler.checking:
        return refused or (None, None)
    if "projects" in SET:
        return 200, SET["projects"]
    return 200, {"projects": [{"id": ALPHA, "name": "Alpha", "desktopBiome": True, "extra": 1},
                              {"id": BETA, "name": "Beta"}],
                 "activeProjectId": ACTIVE["id"]}


def set_active(handler, body, match):
    refused = signed_in(handler)
    value = CLOUD.json_body(handler, body)
    CLOUD.require(set(value) == {"projectId"} and isinstance(value["projectId"], str),
                  "the body is {\"projectId\": text} alone")
    if refused or handler.checking:
        return refused or (None, None)
    with CLOUD.STATE.lock:
        ACTIVE["id"] = value["projectId"]
    return 200, {"ok": True}


def usage(handler, body, match):
    refused = signed_in(handler)
    CLOUD.no_body(handler, body)
    if refused or handler.checking:
        return refused or (None, None)
    return 200, SET.get("usage", {"capped": False, "usedPercent": 12, "resetsAt": "2027-01-01T00:00:00Z"})


DEFAULT_CATALOG = {"object": "list", "data": [{"id": "quamor-default", "object": "model"}]}


def models(handler, body, match=None):
    token = CLOUD.bearer(handler)
    types = CLOUD.header_values(handler, "content-type")
    # The relay sends a JSON content type; the catalog fetch sends none.
    CLOUD.require(types in ([], ["application/json"]), "the catalog request has no other content type")
    CLOUD.require(body == b"", "the catalog request has no body")
    if handler.checking:
        return None, None
    if not CLOUD.issued(token):
        return 401, {"error": {"message": "This device is not signed in.", "code": "device_unauthorized"}}
    catalog = SET.get("catalog", {"body": DEFAULT_CATALOG, "composio": False})
    headers = {"content-type": "application/json"}
    if catalog.get("composio") is not None:
        headers["x-quamor-composio"] = "1" if catalog["composio"] is True else str(catalog["composio"])
    return CLOUD.Raw(200, json.dumps(catalog["body"]).encode("utf-8"), headers)


def lab_search(handler, body, match=None):
    refused = signed_in(handler)
    value = CLOUD.json_body(handler, body)
    CLOUD.require(set(value) <= {"query", "projectId", "since", "until", "person"}
                  and "query" in value and "projectId" in value,
                  "the search body is query, projectId and the optional filters")
    for key in value:
        CLOUD.require(isinstance(value[key], str), "%s must be text" % key)
    for key in ("since", "until", "person"):
        if key in value:
            CLOUD.require(value[key].strip() != "", "a blank %s is left out of the body" % key)
    CLOUD.require(value["query"] == value["query"].strip() and value["query"] != "",
                  "the question is sent trimmed")
    if refused or handler.checking:
        return refused or (None, None)
    if "search" in SET:
        return 200, SET["search"]
    return 200, {"project": {"name": "Alpha"},
                 "results": [{"title": "Cell counts", "snippet": "Counted " + value["query"],
                              "url": "https://cloud.example.test/doc/1"}]}


VOICE_ROOMS = {"next": 0}


def voice_session(handler, body, match):
    refused = signed_in(handler)
    CLOUD.no_body(handler, body)
    if refused or handler.checking:
        return refused or (None, None)
    if "voice" in SET:
        return 200, SET["voice"]
    with CLOUD.STATE.lock:
        VOICE_ROOMS["next"] += 1
        room = "room-%d" % VOICE_ROOMS["next"]
    return 200, {"url": "wss://voice.example.test/rtc", "token": "vt-" + uuid.uuid4().hex,
                 "room": room, "generation": "the-service-generation"}


def control_set(name):
    def control(value):
        with CLOUD.STATE.lock:
            SET[name] = value
        return {"ok": True}
    return control


SWEEP = r"/api/desktop/lab/sweep"
ID = r"/([^/]+)"
PATTERNS = [
    ("POST", SWEEP, sweep_prepare),
    ("POST", SWEEP + r"/route-choice", route_choice),
    ("POST", SWEEP + ID + r"/start", sweep_start),
    ("POST", SWEEP + ID + r"/compute", sweep_compute),
    ("POST", SWEEP + ID + r"/cancel", sweep_cancel),
    ("GET", SWEEP + ID, sweep_status),
    ("GET", r"/api/vevevo", galaxy),
    ("GET", r"/api/desktop/lab/projects", lab_projects),
    ("POST", r"/api/projects/active", set_active),
    ("GET", r"/api/llm/v1/usage", usage),
    ("POST", r"/api/desktop/lab/voice/session", voice_session),
]

CONTROL = {
    "lab_sweep": control_sweep,
    "lab_route": control_route,
    # The document served from now on (until a reset) instead of the default.
    "lab_galaxy": control_set("galaxy"),
    "lab_projects": control_set("projects"),
    "lab_usage": control_set("usage"),
    # {"body": catalog, "composio": true, false or a text for the header's value}
    "lab_catalog": control_set("catalog"),
    "lab_search": control_set("search"),
    "lab_voice": control_set("voice"),
}
