"""The brain of a lab project as the brain reading talks to it: documents added one at a time.

GET .../{lab}/brain lists every document added so far (and those a test placed there) as
{"inBrain": true, "origin", "sourceId"}; POST .../{lab}/brain takes the three add actions and
keeps what they carried. The lab project itself is the biome routes' (`routes_biomes.PROJECTS`):
an unknown project answers 404 there as here. This file sorts before `routes_biomes.py`, so its
two patterns are found first; the overview and PATCH routes stay with the biome routes.

Controls force answers in turn, per document (by its sourceId) or per GET: a status with an
error body, or "html200" (an HTML page with status 200, as a wrong base address would answer).
"""
import importlib

CLOUD = None

LAB = r"/api/desktop/lab/projects/([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})"
BRAINS = {}   # lab -> {"enabled", "role", "documents": [body], "placed": [key], "forced": {key: [...]}, "gets": [...]}

SOURCE_KEYS = ["action", "source", "id", "place", "title", "modifiedAt", "format", "text"]
NOTION_KEYS = ["action", "page", "place"]
SERVICE_KEYS = ["action", "service", "id", "name"]
MESSAGES = {503: "The brain is busy.", 404: "No such lab project.", 409: "The brain is being rebuilt.",
            400: "This document cannot be added."}


def install(cloud):
    global CLOUD
    CLOUD = cloud


def reset():
    BRAINS.clear()


def brain_of(lab):
    return BRAINS.setdefault(lab, {"enabled": None, "role": None, "documents": [], "placed": [],
                                   "forced": {}, "gets": []})


def biomes():
    return importlib.import_module("routes_biomes")


def key_of(value):
    """The (origin, sourceId) a client computes for the document this body adds."""
    action = value.get("action")
    if action == "addSource":
        return value["source"], value["id"]
    if action == "addNotion":
        return "notion-brain", value["page"]
    return "service:" + value["service"], value["id"]


def check_add(value):
    action = value.get("action")
    wanted = {"addSource": SOURCE_KEYS, "addNotion": NOTION_KEYS, "addService": SERVICE_KEYS}.get(action)
    CLOUD.require(wanted is not None, "the action is addSource, addNotion or addService")
    CLOUD.require(list(value) == wanted, "the %s body is %s in order" % (action, ", ".join(wanted)))
    for name in wanted:
        if name in ("title", "modifiedAt"):
            CLOUD.require(value[name] is None or isinstance(value[name], str), name + " is text or null")
        else:
            CLOUD.require(isinstance(value[name], str), name + " is text")
    if action == "addSource":
        CLOUD.require(value["source"] in ("google-drive", "elabftw"), "the source is google-drive or elabftw")
        if value["source"] == "elabftw":
            parts = value["id"].rsplit("/", 2)
            CLOUD.require(len(parts) == 3 and parts[0] == value["place"] and parts[1] in ("experiments", "items")
                          and parts[2].isdigit(), "an eLabFTW id is {instance}/{kind}/{n}")


def forced(answer):
    if answer == "html200":
        page = b"<!doctype html><html><head><title>Sign in</title></head><body>Portal</body></html>"
        return CLOUD.Raw(200, page, {"Content-Type": "text/html; charset=utf-8"})
    return answer, {"error": {"message": MESSAGES.get(answer, "Refused."), "code": "forced_%d" % answer}}


def take(queue):
    """The next forced answer; once they are used up the brain answers as itself again."""
    return queue.pop(0) if queue else None


def brain(handler, body, match):
    if handler.command == "POST":
        value = CLOUD.json_body(handler, body)
        if value.get("action") not in ("addSource", "addNotion", "addService"):
            # Files added or removed and sources removed stay the biome routes' requests.
            return biomes().brain(handler, body, match)
    # The crash tests' kill control looks at the brain requests too.
    biomes().maybe_kill(handler)
    refused = biomes().refused(handler)
    if handler.command == "GET":
        CLOUD.no_body(handler, body)
        value = None
    else:
        value = CLOUD.json_body(handler, body)
        check_add(value)
    if refused or handler.checking:
        return refused or (None, None)
    lab = match.group(1)
    with CLOUD.STATE.lock:
        entry = biomes().PROJECTS.get(lab)
        if entry is None:
            return biomes().missing()
        state = brain_of(lab)
        if handler.command == "GET":
            answer = take(state["gets"])
            if answer is not None:
                return forced(answer)
            added = [key_of(d) for d in state["documents"]]
            documents = [{"inBrain": True, "origin": o, "sourceId": s} for o, s in state["placed"] + added]
            enabled = entry["brain"]["enabled"] if state["enabled"] is None else state["enabled"]
            return 200, {"enabled": enabled, "role": state["role"] or entry["role"],
                         "documents": documents}
        origin, source_id = key_of(value)
        answer = take(state["forced"].get(source_id, []))
        if answer is not None:
            return forced(answer)
        # Only a brain a test switched off refuses: tests that script the GET alone add freely.
        if state["enabled"] is False:
            return 409, {"error": {"message": "The brain of this biome is off.", "code": "brain_disabled"}}
        if (state["role"] or entry["role"]) == "viewer":
            return 403, {"error": {"message": "Viewers cannot add to the brain.", "code": "forbidden"}}
        state["documents"].append(value)
    return 200, {}


def control_setup(value):
    """{"id", "enabled"?, "role"?, "documents"? [[origin, sourceId]]}: the brain before a reading."""
    with CLOUD.STATE.lock:
        state = brain_of(value["id"])
        for name in ("enabled", "role"):
            if name in value:
                state[name] = value[name]
        if "documents" in value:
            state["placed"] = [tuple(k) for k in value["documents"]]
    return {"ok": True}


def control_force(value):
    """{"id", "sourceId"?, "answers": [status | "html200"]}: answers in turn, then the brain's own.

    Without a sourceId the answers are the GET's."""
    with CLOUD.STATE.lock:
        state = brain_of(value["id"])
        answers = list(value["answers"])
        if "sourceId" in value:
            state["forced"][value["sourceId"]] = answers
        else:
            state["gets"] = answers
    return {"ok": True}


def control_documents(value):
    """{"id"}: the add bodies the brain kept, in the order they came."""
    with CLOUD.STATE.lock:
        return {"documents": list(brain_of(value["id"])["documents"])}


PATTERNS = [
    ("GET", LAB + r"/brain", brain),
    ("POST", LAB + r"/brain", brain),
]

CONTROL = {
    "brain_setup": control_setup,
    "brain_force": control_force,
    "brain_documents": control_documents,
}
