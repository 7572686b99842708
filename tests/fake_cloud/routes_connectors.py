"""Routes of the connected-services settings for the shared fake cloud.

POST /api/desktop/lab/composio carries the settings request as the application received it
(the log keeps it whole); each action answers a small fixed shape. Controls script the next
answers: an error object with its status, or a stall.
"""
import threading

cloud = None

NEXT = []           # answers given before the fixed ones, in turn: {"status", "body"} or {"stall"}
RELEASE = threading.Event()

ANSWERS = {
    "status": {"connections": ["notion", "googledrive"]},
    "catalog": {"items": [{"slug": "notion", "name": "Notion", "noAuth": False}], "next": None},
    "connect": {"url": "https://connect.example.invalid/start"},
    "disconnect": {},
    "services": {"services": [{"service": "notion", "name": "Notion",
                               "logo": "https://logos.example.invalid/notion.svg"}]},
    "notionWorkspaces": {"workspaces": [{"id": "w1", "name": "Lab"}]},
    "notionPages": {"pages": [{"id": "p1", "parentId": None, "title": "Protocols"}]},
}


def reset():
    NEXT.clear()
    RELEASE.set()


def settings(handler, body, match):
    token = cloud.bearer(handler)
    cloud.require(cloud.issued(token), "the settings must send a device token this service issued")
    value = cloud.json_body(handler, body)
    action = value.get("action")
    cloud.require(isinstance(action, str), "the body carries its action")
    if handler.checking:
        return 200, {}
    with cloud.STATE.lock:
        scripted = NEXT.pop(0) if NEXT else None
    if scripted is not None and "stall" in scripted:
        RELEASE.clear()
        RELEASE.wait(float(scripted["stall"]))
        return 200, {}
    if scripted is not None:
        return scripted.get("status", 200), scripted.get("body")
    if action == "serviceList":
        return 200, {"entries": [{"id": "e1", "name": "Notes", "folder": False, "size": 12,
                                  "link": "https://example.invalid/e1", "readable": True}],
                     "next": None}
    return 200, ANSWERS.get(action, {})


def control_next(value):
    with cloud.STATE.lock:
        NEXT.extend(value.get("answers", []))
    return {"ok": True}


PATTERNS = [
    ("POST", r"/api/desktop/lab/composio", settings),
]

CONTROL = {
    "composio_next": control_next,
}


def install(module):
    global cloud
    cloud = module
