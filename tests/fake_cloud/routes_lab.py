"""The cloud lab's routes for the shared fake cloud: question sweeps.

A sweep is prepared with two candidate pages and a criterion made from the question, is
"reading" once started, and moves on only when a test asks (POST /module/lab_sweep with the
status document to serve), so a test follows it from preparing to done at its own pace.
Every route checks the request's shape as strictly as the fake's own routes.
"""
import uuid

CLOUD = None
SWEEPS = {}
ROUTE_MODE = {"mode": "exhaustive"}


def install(cloud):
    global CLOUD
    CLOUD = cloud


def reset():
    SWEEPS.clear()
    ROUTE_MODE["mode"] = "exhaustive"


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


SWEEP = r"/api/desktop/lab/sweep"
ID = r"/([^/]+)"
PATTERNS = [
    ("POST", SWEEP, sweep_prepare),
    ("POST", SWEEP + r"/route-choice", route_choice),
    ("POST", SWEEP + ID + r"/start", sweep_start),
    ("POST", SWEEP + ID + r"/compute", sweep_compute),
    ("POST", SWEEP + ID + r"/cancel", sweep_cancel),
    ("GET", SWEEP + ID, sweep_status),
]

CONTROL = {
    "lab_sweep": control_sweep,
    "lab_route": control_route,
}
