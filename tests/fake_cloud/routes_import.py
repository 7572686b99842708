"""Routes of the cloud import and the web workspace download for the shared fake cloud.

The upload target points at the fake's own plain HTTP port, which plays the object storage:
a PUT there keeps the bytes and headers of the object (see README.md for the table).
"""
import hashlib
import hmac
import json
import secrets
import uuid

cloud = None

# The key that signs storage URLs; a PUT whose signature does not match is refused as a
# real object storage would.
SIGNING_KEY = secrets.token_bytes(16)

JOBS = {}      # job id -> job record (with "projectId")
OBJECTS = {}   # object path -> {"size", "sha256", "headers", "scheme"}
TARGET = {}    # overrides of the next upload targets: provider, mimeType, path, storage
STORAGE = {}   # {"status": answer status of every storage PUT}
WORKSPACES = {}  # workspace id (as asked) -> manifest (JSON, or text sent as it stands)
FILES = {}     # file URL path -> list of answers, the last one staying
BLOBS = {}     # blob name -> text, served by GET /blob/{name} on either port


def reset():
    JOBS.clear()
    OBJECTS.clear()
    TARGET.clear()
    STORAGE.clear()
    WORKSPACES.clear()
    FILES.clear()
    BLOBS.clear()


def signature(path):
    return hmac.new(SIGNING_KEY, path.encode(), hashlib.sha256).hexdigest()


def issued_bearer(handler):
    token = cloud.bearer(handler)
    cloud.require(cloud.issued(token), "the import must send a device token this service issued")
    return token


def ordered_body(handler, body, keys):
    value = cloud.json_body(handler, body)
    cloud.require(list(value) == keys, "the body's keys must be exactly %s in this order" % keys)
    return value


def is_count(value):
    return isinstance(value, int) and not isinstance(value, bool) and value >= 0


def upload_url(handler, body, match):
    issued_bearer(handler)
    value = ordered_body(handler, body, ["fileName", "mimeType", "sizeBytes", "folderId", "projectId"])
    cloud.require(isinstance(value["fileName"], str), "fileName is text")
    cloud.require(isinstance(value["mimeType"], str), "mimeType is text")
    cloud.require(is_count(value["sizeBytes"]), "sizeBytes is an unsigned integer")
    cloud.require(value["folderId"] is None or isinstance(value["folderId"], str),
                  "folderId is text or null")
    cloud.require(isinstance(value["projectId"], str), "projectId is text")
    if handler.checking:
        return 200, {}
    job = str(uuid.uuid4())
    with cloud.STATE.lock:
        path = TARGET.get("path") or "uploads/%s/%s" % (job, secrets.token_hex(4))
        storage = TARGET.get("storage") or "http://127.0.0.1:%d" % cloud.ControlHandler.ports["http"]
        JOBS[job] = {"id": job, "fileName": value["fileName"], "status": "pending", "error": None,
                     "errorRef": None, "uploaded": False, "retryable": False,
                     "projectId": value["projectId"], "path": path}
        return 200, {"provider": TARGET.get("provider", "supabase"), "path": path,
                     "signedUrl": "%s/storage/%s?sig=%s" % (storage, path, signature(path)),
                     "mimeType": TARGET.get("mimeType", value["mimeType"]), "jobId": job,
                     "expiresIn": 600}


def storage_put(handler, body, match):
    path = match.group(1)
    query = handler.path.split("?", 1)[1] if "?" in handler.path else ""
    cloud.require(query == "sig=" + signature(path), "the storage URL's signature does not match")
    cloud.require(not cloud.header_values(handler, "authorization"),
                  "the storage upload carries no authorization")
    if handler.checking:
        return 200, {}
    status = STORAGE.get("status", 200)
    with cloud.STATE.lock:
        if 200 <= status <= 299:
            OBJECTS[path] = {"size": len(body), "sha256": hashlib.sha256(body).hexdigest(),
                             "headers": [[k.lower(), v] for k, v in handler.headers.items()],
                             "scheme": handler.scheme}
    return cloud.Raw(status, b"<Stored/>" if status < 300 else b"<Error/>",
                     {"Content-Type": "application/xml"})


def from_upload(handler, body, match):
    issued_bearer(handler)
    value = ordered_body(handler, body, ["fileName", "mimeType", "sizeBytes", "path", "jobId"])
    cloud.require(is_count(value["sizeBytes"]), "sizeBytes is an unsigned integer")
    if handler.checking:
        return 200, {}
    with cloud.STATE.lock:
        job = JOBS.get(value["jobId"])
        if job is None:
            return 404, {"error": {"message": "No such import job.", "code": "not_found"}}
        uploaded = value["path"] in OBJECTS
        job["uploaded"] = uploaded
        job["status"] = "processing" if uploaded else "failed"
        if not uploaded:
            job["error"] = "The uploaded file was not found."
            job["retryable"] = True
    return 200, {"ok": True}


def folders(handler, body, match):
    issued_bearer(handler)
    value = ordered_body(handler, body, ["paths", "projectId"])
    cloud.require(isinstance(value["paths"], list) and all(isinstance(p, str) for p in value["paths"]),
                  "paths is a list of text")
    cloud.require(isinstance(value["projectId"], str), "projectId is text")
    return 200, {"folders": {p: str(uuid.uuid5(uuid.NAMESPACE_URL, value["projectId"] + "/" + p))
                             for p in value["paths"]}}


def jobs(handler, body, match):
    issued_bearer(handler)
    cloud.no_body(handler, body)
    query = handler.path.split("?", 1)[1] if "?" in handler.path else ""
    cloud.require(query.startswith("projectId=") and "&" not in query,
                  "the job list is asked as ?projectId= alone")
    project = query[len("projectId="):]
    with cloud.STATE.lock:
        listed = [{k: v for k, v in job.items() if k not in ("projectId", "path")}
                  for job in JOBS.values() if job["projectId"] == project]
    return 200, {"jobs": listed}


def retry(handler, body, match):
    issued_bearer(handler)
    cloud.no_body(handler, body)
    if handler.checking:
        return 200, {}
    with cloud.STATE.lock:
        job = JOBS.get(match.group(1))
        if job is None:
            return 404, {"error": {"message": "No such import job.", "code": "not_found"}}
        job["status"] = "pending"
        job["error"] = None
    return 200, {"ok": True}


def export(handler, body, match):
    issued_bearer(handler)
    cloud.no_body(handler, body)
    with cloud.STATE.lock:
        manifest = WORKSPACES.get(match.group(1))
    if manifest is None:
        return 404, {"error": {"message": "No such workspace.", "code": "not_found"}}
    if isinstance(manifest, str):
        return cloud.Raw(200, manifest.encode(), {"Content-Type": "application/json"})
    return 200, manifest


def workspace_file(handler, body, match):
    issued_bearer(handler)
    cloud.no_body(handler, body)
    if handler.checking:
        return 200, {}
    path = handler.path.split("?", 1)[0]
    with cloud.STATE.lock:
        queue = FILES.get(path)
        answer = (queue.pop(0) if len(queue) > 1 else queue[0]) if queue else {"status": 404}
    if "redirect" in answer:
        return cloud.Raw(answer.get("status", 302), b"", {"Location": answer["redirect"]})
    return cloud.Raw(answer.get("status", 200), answer.get("body", "").encode(),
                     {"Content-Type": "application/octet-stream"})


def blob(handler, body, match):
    cloud.require(not cloud.header_values(handler, "authorization"),
                  "the file storage is asked without authorization")
    cloud.require(not cloud.header_values(handler, "x-quamor"), "the storage gets no cloud header")
    with cloud.STATE.lock:
        data = BLOBS.get(match.group(1))
    if data is None:
        return cloud.Raw(404, b"", {})
    return cloud.Raw(200, data.encode(), {"Content-Type": "application/octet-stream"})


def control_workspace(value):
    with cloud.STATE.lock:
        WORKSPACES[value["id"]] = value["manifest"]
        for path, answers in value.get("files", {}).items():
            FILES[path] = list(answers)
        BLOBS.update(value.get("blobs", {}))
    return {"ok": True}


def control_target(value):
    with cloud.STATE.lock:
        TARGET.clear()
        TARGET.update(value)
    return {"ok": True}


def control_storage(value):
    with cloud.STATE.lock:
        STORAGE.clear()
        STORAGE.update(value)
    return {"ok": True}


def control_objects(value):
    with cloud.STATE.lock:
        return {"objects": OBJECTS, "jobs": JOBS}


PATTERNS = [
    ("POST", r"/api/import/upload-url", upload_url),
    ("PUT", r"/storage/(.+)", storage_put),
    ("POST", r"/api/import/from-upload", from_upload),
    ("POST", r"/api/import/folders", folders),
    ("GET", r"/api/import/jobs", jobs),
    ("POST", r"/api/import/jobs/([^/]+)/retry", retry),
    ("GET", r"/api/projects/([^/]+)/export", export),
    ("GET", r"/api/projects/[^/]+/pages/[^/]+/attachments/[^/]+/raw", workspace_file),
    ("GET", r"/api/projects/[^/]+/export/files/[^/]+", workspace_file),
    ("GET", r"/blob/(.+)", blob),
]

CONTROL = {
    "import_target": control_target,
    "import_storage": control_storage,
    "import_objects": control_objects,
    "download_workspace": control_workspace,
}


def install(module):
    global cloud
    cloud = module
