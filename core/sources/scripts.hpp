#pragma once
// The two Python programs the eLabFTW connection runs in the tool environment's
// interpreter, held as text in the executable and passed with "-c". Both use Python's
// standard library only, refuse to follow redirects (the key must not travel to another
// host) and never print the key; they answer by exit status, and the reader prints one
// JSON value with non-ASCII characters escaped and no trailing line feed.
namespace tep_core::elabftw {

// Exit 0: the key is accepted; 2: refused; 3: not an eLabFTW API answer; 4: no network.
inline constexpr char kProbeScript[] =
    R"PY("""Checks an eLabFTW key; answers by exit code only: 0 authenticated, 2 denied, 3 wrong endpoint, 4 network failure."""
import json, os, re, sys, urllib.error, urllib.request
class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None
request = urllib.request.Request(os.environ["ELABFTW_BASE_URL"] + "/api/v2/users/me", headers={"Authorization": os.environ["ELABFTW_API_KEY"], "Accept": "application/json"})
try:
    with urllib.request.build_opener(NoRedirect).open(request, timeout=15) as answer:
        status, body = answer.status, answer.read()
except urllib.error.HTTPError as error:
    status, body = error.code, b""
except Exception:
    sys.exit(4)
if status in (401, 403):
    sys.exit(2)
if status != 200:
    sys.exit(3)
try:
    me = json.loads(body)
except ValueError:
    sys.exit(3)
sys.exit(0 if isinstance(me, dict) and re.fullmatch("[0-9]+", str(me.get("userid"))) else 3)
)PY";

// "entities" kind offset limit order: one page of entries with their labels; "entity" kind
// number: one entry's title, last change, format and text. Exit 2: the key is refused;
// 3: an answer it cannot read; 4: no network or a passing server error; 5: the entry is
// gone; 6: this entry is withheld from the account.
inline constexpr char kReaderScript[] =
    R"PY("""A biome's eLabFTW source, read only: JSON on standard output, failures by exit code only (as the probe), and never the key."""
import datetime, json, os, re, sys, urllib.error, urllib.parse, urllib.request

class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None

class Unreadable(Exception):
    pass

ROOT = os.environ["ELABFTW_BASE_URL"] + "/api/v2/"
KEY = os.environ["ELABFTW_API_KEY"]
OPENER = urllib.request.build_opener(NoRedirect)
PICTURE = re.compile(r"<img\b[^<>]*>", re.IGNORECASE)
PASTED = re.compile(r"\bsrc\s*=\s*['\"]?data:", re.IGNORECASE)

def get(url):
    request = urllib.request.Request(url, headers={"Authorization": KEY, "Accept": "application/json"})
    try:
        with OPENER.open(request, timeout=30) as answer:
            return answer.status, answer.read()
    except urllib.error.HTTPError as error:
        return error.code, b""

def decode(body):
    try:
        return json.loads(body)
    except ValueError:
        raise Unreadable()

def text(value):
    return value if isinstance(value, str) else ""

def filled(value):
    return isinstance(value, str) and value != ""

def integer(value):
    return isinstance(value, int) and not isinstance(value, bool)

def modified(value):
    if not isinstance(value, str):
        return None
    try:
        moment = datetime.datetime.fromisoformat(value.replace(" ", "T", 1))
    except ValueError:
        return None
    if moment.tzinfo is None:
        moment = moment.replace(tzinfo=datetime.timezone.utc)
    return moment.isoformat()

def unpasted(body):
    return PICTURE.sub(lambda tag: "" if PASTED.search(tag.group(0)) else tag.group(0), body)

def teams():
    try:
        status, body = get(ROOT + "users/me")
        me = json.loads(body) if status == 200 else {}
        listed = me.get("teams") if isinstance(me, dict) else None
        return {team["id"]: team["name"] for team in listed if isinstance(team, dict) and integer(team.get("id")) and filled(team.get("name"))} if isinstance(listed, list) else {}
    except Exception:
        return {}

def tags(value):
    if isinstance(value, str):
        value = value.split("|")
    elif not isinstance(value, list):
        return []
    return [tag.strip() for tag in value if isinstance(tag, str) and tag.strip()]

def labels(row, names):
    if filled(row.get("team_name")):
        team = row["team_name"]
    elif integer(row.get("team")) and row["team"] in names:
        team = names[row["team"]]
    elif integer(row.get("team")):
        team = str(row["team"])
    else:
        team = None
    if filled(row.get("fullname")):
        owner = row["fullname"]
    else:
        owner = " ".join(part for part in (row.get("firstname"), row.get("lastname")) if filled(part)) or None
    category = row["category_title"] if filled(row.get("category_title")) else None
    return {"team": team, "owner": owner, "category": category, "tags": tags(row.get("tags"))}

def main(args):
    action, kind = args[0], args[1]
    if action == "entities":
        by_id = args[4] == "id"
        query = urllib.parse.urlencode([("offset", str(int(args[2]))), ("limit", str(int(args[3]))), ("order", "id" if by_id else "lastchange"), ("sort", "asc" if by_id else "desc"), ("scope", "3"), ("state", "1,2")], safe=",")
        url = ROOT + kind + "?" + query
    elif action == "entity":
        url = ROOT + kind + "/" + args[2]
    else:
        raise Unreadable()
    try:
        status, body = get(url)
    except Exception:
        sys.exit(4)
    if status == 403 and action == "entity":
        sys.exit(6)
    if status in (401, 403):
        sys.exit(2)
    if status == 404 and action == "entity":
        sys.exit(5)
    if status == 429 or status >= 500:
        sys.exit(4)
    if status != 200:
        sys.exit(3)
    value = decode(body)
    if action == "entity":
        if not isinstance(value, dict):
            raise Unreadable()
        answer = {"name": text(value.get("title")), "modified": modified(value.get("modified_at")), "format": "markdown" if value.get("content_type") == 2 else "html", "text": unpasted(text(value.get("body")))}
    else:
        if value is None or isinstance(value, (bool, int, float)):
            raise Unreadable()
        rows = [row for row in value if isinstance(row, dict) and integer(row.get("id"))] if isinstance(value, list) else []
        names = teams() if any(not filled(row.get("team_name")) for row in rows) else {}
        answer = [{"id": row["id"], "name": text(row.get("title")), "labels": labels(row, names)} for row in rows]
    sys.stdout.write(json.dumps(answer, ensure_ascii=True, separators=(",", ":")))

try:
    main(sys.argv[1:])
except (Unreadable, IndexError, ValueError, KeyError, TypeError, AttributeError):
    sys.exit(3)
)PY";

}  // namespace tep_core::elabftw
